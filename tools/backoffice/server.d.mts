// Types of the fake back office's Node entry point, for TypeScript test files.
export interface BackofficeOptions {
  /** 47443 by default; 0 picks a free port. */
  port?: number;
  /** Folder of make-certs.sh output; "build/certs" by default. */
  certDir?: string;
  certName?: 'server' | 'rogue';
  host?: string;
  accessTokenLifetimeMs?: number;
}

export interface RunningBackoffice {
  port: number;
  /** https://localhost:<port> */
  url: string;
  /** url + "/api/pos" */
  apiBaseUrl: string;
  /** url + "/__control" */
  control: string;
  close(): Promise<void>;
}

export function startBackoffice(options?: BackofficeOptions): Promise<RunningBackoffice>;
