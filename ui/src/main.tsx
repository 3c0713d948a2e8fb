// Entry of the interface script: loads the stylesheet and mounts the shell once.
import { render } from 'preact';
import { AppShell } from './shell/AppShell';
import './styles.css';

const root = document.getElementById('root');
if (root) {
  render(<AppShell />, root);
}
