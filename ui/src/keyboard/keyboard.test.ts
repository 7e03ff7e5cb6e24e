import { describe, expect, it } from 'vitest';

import { createBurstDetector, queryChar, type Schedule } from './keyboard';

// Keys as "<char>@<ms>" or "⏎@<ms>"; a pause longer than the gap lets the pending timer fire, and
// "⏰" fires it at once (keys that reach the page late, with the times they were pressed).
function run(keys: string[], gapMs = 50) {
  const log: string[] = [];
  let timer = null as { at: number; fire: () => void } | null;
  let now = 0;
  const schedule: Schedule = (fire, ms) => {
    const mine = { at: now + ms, fire };
    timer = mine;
    return () => {
      if (timer === mine) timer = null;
    };
  };
  const detector = createBurstDetector(
    {
      typed: (t) => log.push(`typed ${t}`),
      retracted: (t) => log.push(`retracted ${t}`),
      scanned: (c) => log.push(`scanned ${c}`),
      enter: () => log.push('enter'),
    },
    gapMs,
    schedule,
  );
  const advance = (to: number) => {
    const due = timer;
    if (due !== null && due.at <= to) {
      timer = null;
      now = due.at;
      due.fire();
    }
    now = to;
  };
  for (const k of keys) {
    if (k === '⏰') {
      const due = timer;
      timer = null;
      due?.fire();
      continue;
    }
    const [key, at] = k.split('@');
    advance(Number(at));
    if (key === '⏎') detector.enter(now);
    else detector.key(key, now);
  }
  advance(Number.MAX_SAFE_INTEGER);
  return log;
}

// A scanner's burst: 4 ms between keys.
const burst = (code: string, start: number, stepMs = 4) => [...code, '⏎'].map((c, i) => `${c}@${start + i * stepMs}`);

describe('burst detector', () => {
  it.each([
    {
      name: 'a scan is one code, never typed text',
      keys: burst('4006381333931', 1000),
      log: ['scanned 4006381333931'],
    },
    {
      name: 'typing at a person’s speed goes to the query key by key',
      keys: ['м@0', 'о@180', 'л@400'],
      log: ['typed м', 'typed о', 'typed л'],
    },
    {
      name: 'Enter after typing is the cashier’s Enter',
      keys: ['м@0', 'о@180', '⏎@500'],
      log: ['typed м', 'typed о', 'enter'],
    },
    {
      name: 'Enter a little late after a fast run is not a scan, and the run is kept as text',
      keys: ['1@0', '2@4', '3@8', '⏎@200'],
      log: ['typed 123', 'enter'],
    },
    {
      name: 'a fast roll-over without Enter is typing after all',
      keys: ['а@0', 'б@10', 'в@300'],
      log: ['typed а', 'retracted а', 'typed аб', 'typed в'],
    },
    {
      name: 'a scan while a query is typed leaves the typed part alone',
      keys: ['с@0', 'о@200', ...burst('123456789012', 1000)],
      log: ['typed с', 'typed о', 'scanned 123456789012'],
    },
    {
      name: 'a slow key in the middle splits the run: no scan',
      keys: ['1@0', '2@4', '3@100', '4@104', '⏎@300'],
      log: ['typed 12', 'typed 34', 'enter'],
    },
    {
      name: 'two scans back to back are two codes',
      keys: [...burst('111', 0), ...burst('222', 500)],
      log: ['scanned 111', 'scanned 222'],
    },
    {
      name: 'the length does not decide: a short fast code is a scan',
      keys: burst('7', 0),
      log: ['scanned 7'],
    },
    {
      name: 'keys of a burst that reach the page late still make one scan',
      keys: ['2@0', '0@3', '⏰', '0@6', '⏎@9'],
      log: ['typed 20', 'retracted 20', 'scanned 200'],
    },
    {
      name: 'a code that starts with a letter shows its first letter until the next key takes it back',
      keys: burst('SKU1', 0),
      log: ['typed S', 'retracted S', 'scanned SKU1'],
    },
    {
      name: 'a digit typed by hand waits one gap, then goes to the query',
      keys: ['5@0', '⏰', '⏎@300'],
      log: ['typed 5', 'enter'],
    },
    {
      name: 'Enter alone is the cashier’s Enter',
      keys: ['⏎@0', '⏎@5'],
      log: ['enter', 'enter'],
    },
  ])('$name', ({ keys, log }) => {
    expect(run(keys)).toEqual(log);
  });

  it('takes keys at the edge of the gap as typing', () => {
    expect(run(['1@0', '2@50', '⏎@100'])).toEqual(['typed 1', 'typed 2', 'enter']);
    expect(run(['1@0', '2@49', '⏎@98'])).toEqual(['scanned 12']);
  });
});

describe('the decimal separator, told by the key’s place', () => {
  it.each([
    ['ю', 'Period', '100', '.'], // the Russian layout's "." key
    ['б', 'Comma', '12', '.'],
    [',', 'NumpadDecimal', '7', '.'],
    ['.', 'Period', '3', '.'],
    ['ю', 'Period', 'бр', 'ю'], // in a word it is the letter
    ['ю', 'Period', '', 'ю'],
    ['ю', 'Period', '12.5', 'ю'], // an amount has one separator
    ['ю', 'Period', '4 ', 'ю'],
    ['я', 'KeyZ', '100', 'я'],
    ['5', 'Digit5', '100', '5'],
  ])('%j (%s) after %j types %j', (key, code, before, typed) => {
    expect(queryChar(key, code, before)).toBe(typed);
  });
});
