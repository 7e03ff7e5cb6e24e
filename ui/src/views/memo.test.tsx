import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';

import { memo } from './memo';

afterEach(cleanup);

describe('memo', () => {
  let draws = 0;
  const Label = memo(function Label(props: { text: string; extra?: number; onPick?: () => void }) {
    draws += 1;
    return <span class="label">{props.text}</span>;
  });
  const pick = () => {};

  it.each([
    { what: 'the same values again', next: { text: 'a', onPick: pick }, drawn: false },
    { what: 'another value', next: { text: 'b', onPick: pick }, drawn: true },
    { what: 'another function', next: { text: 'a', onPick: () => {} }, drawn: true },
    { what: 'a prop more', next: { text: 'a', onPick: pick, extra: 1 }, drawn: true },
    { what: 'a prop fewer', next: { text: 'a' }, drawn: true },
  ])('$what: drawn again $drawn', ({ next, drawn }) => {
    draws = 0;
    const { container, rerender } = render(<Label text="a" onPick={pick} />);
    rerender(<Label {...next} />);
    expect(draws).toBe(drawn ? 2 : 1);
    expect(container.querySelector('.label')?.textContent).toBe(next.text);
  });
});
