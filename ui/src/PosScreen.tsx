// The root component. Its state, flows and screens are filled in with the cashier interface.
export function PosScreen() {
  return <main class="login-screen" />;
}
