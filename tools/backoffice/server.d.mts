// Types of the fake back office's Node entry point, for TypeScript test files.
export interface BackofficeOptions {
  /** 47443 by default; 0 picks a free port. */
  port?: number;
  /** Folder of make-certs.sh output; "build/certs" by default. */
  certDir?: string;
  certName?: 'server' | 'rogue';
  host?: string;
  accessTokenLifetimeMs?: number;
  /**
   * Where the tokens handed out and the sales posted are kept between runs (JSON, mode 0600,
   * written anew whenever they change); read at start when it exists. Without it, memory only.
   */
  stateFile?: string;
}

export interface RunningBackoffice {
  port: number;
  /** https://localhost:<port> */
  url: string;
  /** url + "/api/pos" */
  apiBaseUrl: string;
  /** url + "/__control" */
  control: string;
  /** The random-fault mode's counters, as GET /__control/chaos answers them. */
  chaos(): ChaosReport;
  /**
   * Bytes on the wire so far (TCP payload: TLS records, handshakes included), both ways, and by
   * path: each request counts its own bytes and its answer's on its connection; the first on a
   * connection also the handshake, the last what follows its answer.
   */
  wireBytes(): { read: number; written: number; byPath: Record<string, number> };
  /** What the server has handed out (read only). */
  state: {
    accessTokens: Map<string, unknown>;
    refreshTokens: Map<string, unknown>;
    /** Values of the session cookies that sign-ins set (see `POST config {sessionCookie}`). */
    cookiesIssued: string[];
  };
  close(): Promise<void>;
}

export function startBackoffice(options?: BackofficeOptions): Promise<RunningBackoffice>;

/** The random-fault mode's counters (GET /__control/chaos). */
export interface ChaosReport {
  on: boolean;
  seed?: number;
  /** Faults drawn so far, by kind (and "reject422"). */
  counts?: Record<string, number>;
  /** Requests under way, by path. */
  inFlight?: Record<string, number>;
  /** When each path last sent a whole answer (ms since the epoch). */
  answered?: Record<string, number>;
}

/** Whether the random-fault mode with this seed and rate refuses the sale (422 on every post). */
export function chaosRejects(seed: number, rejectRate: number, saleUuid: string): boolean;

/** A small seeded generator (32-bit state): the same numbers for the same seed. */
export function mulberry32(seed: number): () => number;
