// How a failure reads as text, for the error banner, the console and the stored reason of a
// failed upload. The interface's own failures (Error objects) read as their kind and message,
// e.g. "Error: API error 401: expired" or "SyntaxError: Unexpected end of JSON input"; host
// commands and facilities reject with a plain string, which reads as itself.
export function failureText(e: unknown): string {
  if (e instanceof Error) return `${e.name}: ${e.message}`;
  if (typeof e === 'string') return e;
  return String(e);
}
