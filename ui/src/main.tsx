import { render } from 'preact';

import { PosScreen } from './PosScreen';
import './styles.css';

render(<PosScreen />, document.getElementById('root')!);
