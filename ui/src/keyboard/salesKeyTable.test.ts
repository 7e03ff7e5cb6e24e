// @vitest-environment node
import { describe, expect, it } from 'vitest';

import readme from '../../../README.md?raw';
import { salesKeyModes } from './salesKeyTable';
import { shiftReportKeyModes } from '../shift/shiftReportKeys';
import { journalMode, refundMode } from '../journal/journal';

// The keys the README's "Keys" section names in the first column of its tables: `KeyboardEvent.key`
// names, with the arrows drawn as arrows.
function documentedKeys(): Set<string> {
  const section = /^## Keys\n([\s\S]*?)^## /m.exec(readme)?.[1] ?? '';
  const firstColumns = section
    .split('\n')
    .filter((line) => line.startsWith('| ') && !line.startsWith('| Key '))
    .map((line) => line.split('|')[1]);
  return new Set(firstColumns.flatMap((column) => column.replaceAll('`', '').split(/[\s,/()]+/)));
}

const drawn: Record<string, string> = { ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→' };

describe('the README lists every key', () => {
  it.each(Object.entries({ ...salesKeyModes, ...shiftReportKeyModes, journal: journalMode, refund: refundMode }))(
    'of the %s',
    (_mode, table) => {
      const listed = documentedKeys();
      const missing = Object.keys(table.keys).filter((key) => !listed.has(drawn[key] ?? key));
      expect(missing).toEqual([]);
    },
  );
});
