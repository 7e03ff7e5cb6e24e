import { ErrorText } from './ErrorText';

export interface LoginScreenProps {
  loginInput: string;
  passwordInput: string;
  errorText: string;
  onLoginInput: (value: string) => void;
  onPasswordInput: (value: string) => void;
  onSignIn: () => void;
}

// The fields are deliberately not in a form: Enter does nothing, only the button signs in.
export function LoginScreen(props: LoginScreenProps) {
  return (
    <main class="login-screen">
      <div class="login-card">
        <h1>Zelvora Касса</h1>
        <p>Вход сотрудника точки продаж</p>
        <input
          type="text"
          value={props.loginInput}
          placeholder="Логин"
          onInput={(e) => props.onLoginInput(e.currentTarget.value)}
        />
        <input
          type="password"
          value={props.passwordInput}
          placeholder="Пароль"
          onInput={(e) => props.onPasswordInput(e.currentTarget.value)}
        />
        <button onClick={props.onSignIn}>Войти</button>
        <ErrorText text={props.errorText} />
      </div>
    </main>
  );
}
