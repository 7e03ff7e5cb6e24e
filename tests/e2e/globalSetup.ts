import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    display: string;
  }
}

// Gives the run a display: the one it was started with, or a private Xvfb server.
let xvfb: ChildProcess | undefined;

export async function setup(project: TestProject): Promise<void> {
  const binary = process.env.KASSA_BINARY;
  if (!binary || !existsSync(binary)) {
    throw new Error(`KASSA_BINARY must name the built zelvora-kassa program (got ${binary ?? 'nothing'})`);
  }
  if (process.env.DISPLAY) {
    project.provide('display', process.env.DISPLAY);
    return;
  }
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
  });
  const display = await new Promise<string>((resolve, reject) => {
    let text = '';
    const fd = xvfb!.stdio[3] as NodeJS.ReadableStream;
    fd.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb!.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
    setTimeout(() => reject(new Error('Xvfb did not report a display')), 15_000);
  });
  process.env.DISPLAY = `:${display}`;
  project.provide('display', process.env.DISPLAY);
}

export async function teardown(): Promise<void> {
  if (xvfb && xvfb.exitCode === null) {
    xvfb.kill('SIGTERM');
  }
}
