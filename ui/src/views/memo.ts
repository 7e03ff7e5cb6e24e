// A component drawn again only when one of its props is another value (compared with ===): the
// cards of a long grid, drawn once and left alone while the receipt changes.
import { Component, h, type ComponentType, type FunctionComponent } from 'preact';

export function memo<P extends object>(draw: FunctionComponent<P>): ComponentType<P> {
  return class Memo extends Component<P> {
    shouldComponentUpdate(next: Readonly<P>): boolean {
      const shown = this.props as Record<string, unknown>;
      const coming = next as Record<string, unknown>;
      const keys = Object.keys(coming);
      return keys.length !== Object.keys(shown).length || keys.some((k) => coming[k] !== shown[k]);
    }

    render(props: P) {
      return h(draw, props);
    }
  };
}
