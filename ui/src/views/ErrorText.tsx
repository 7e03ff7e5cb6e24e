// The one error text of the page: on the sign-in card, or as a banner over the sales panels.
export function ErrorText({ text, banner = false }: { text: string; banner?: boolean }) {
  if (text === '') return null;
  return <div class={banner ? 'error banner' : 'error'}>{text}</div>;
}
