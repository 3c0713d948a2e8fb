// Entry of the interface script: loads the stylesheet and mounts the root once.
import { render } from 'preact';
import { App } from './app';
import './styles.css';

const root = document.getElementById('root');
if (root) {
  render(<App />, root);
}
