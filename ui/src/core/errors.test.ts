import { describe, expect, it } from 'vitest';
import { failureText } from './errors';

function syntaxErrorOf(text: string): unknown {
  try {
    JSON.parse(text);
  } catch (e) {
    return e;
  }
  throw new Error('parsed');
}

describe('failureText', () => {
  it.each([
    ['an interface Error', new Error('API error 401: expired'), 'Error: API error 401: expired'],
    ['a host rejection string', 'db not initialized', 'db not initialized'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ])('%s', (_, e, text) => {
    expect(failureText(e)).toBe(text);
  });

  it('reads a JSON reader failure with its own kind', () => {
    const e = syntaxErrorOf('');
    expect(failureText(e)).toBe(String(e));
    expect(failureText(e)).toMatch(/^SyntaxError: /);
  });
});
