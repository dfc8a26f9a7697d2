import { render } from 'preact';
import './styles/theme.css';
import './styles/app.css';
import './styles/safety.css';
import './styles/status.css';
import './styles/stock.css';
import { App } from './components/App.jsx';

render(<App />, document.getElementById('root'));
