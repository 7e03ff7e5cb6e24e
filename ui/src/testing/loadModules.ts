// Fresh copies of the server-link modules over a new FakeHost, so that module state (the
// shared store opening) never leaks from one test into another.
import { vi } from 'vitest';
import { FakeHost } from './fakeHost';

export async function loadServerLink() {
  vi.resetModules();
  const host = new FakeHost();
  const bridge = await import('../host/bridge');
  bridge.setTransport(host);
  const http = await import('../host/http');
  const api = await import('../server/apiClient');
  const session = await import('../server/sessionStore');
  const uploader = await import('../server/salesUploader');
  return { host, http, api, session, uploader };
}
