// Runs in the application page (body of an async function); returns what the driver checks.
// It first waits for the driver to press Ctrl+plus twice, which must not zoom the page.
const widthBefore = window.innerWidth;
let zoomKeys = 0;
window.addEventListener('keydown', (e) => { if (e.ctrlKey && (e.key === '+' || e.key === '=')) zoomKeys++; });
for (let waited = 0; zoomKeys < 2 && waited < 30000; waited += 100) await new Promise((r) => setTimeout(r, 100));
await new Promise((r) => setTimeout(r, 300));
const zoom = { keys: zoomKeys, widthBefore, widthAfter: window.innerWidth };

const ipc = window.__PALVIN_IPC__;
const settle = (p) => p.then((value) => ({ resolved: value }), (error) => ({ rejected: error }));
const root = document.getElementById('root');
const shell = root && root.firstElementChild;
const icon = document.querySelector('img');
if (icon && !icon.complete) await new Promise((done) => { icon.onload = icon.onerror = done; });
const head = async (path) => {
  const r = await fetch(path);
  return { status: r.status, type: r.headers.get('Content-Type'), body: await r.text() };
};
const documentText = (await head('/index.html')).body;
const unknown = await head('/runs/42/findings');
const assetPaths = [...document.querySelectorAll('script[src], link[href]')].map((e) => e.getAttribute('src') || e.getAttribute('href'));
const assets = {};
for (const p of assetPaths) assets[p] = (await head(p)).type;

// Scripts may use the clipboard without a user gesture.
const copyArea = document.createElement('textarea');
copyArea.value = 'palvin clipboard check';
document.body.appendChild(copyArea);
copyArea.select();
const clipboardCopy = document.execCommand('copy');
copyArea.remove();

// The sidebar's subtitle shows whole in the window's own fonts (it wraps rather than being cut).
const sidebar = document.querySelector('nav[aria-label="Sites"]');
const subtitle = sidebar && [...sidebar.querySelectorAll('p')].find((p) => p.textContent.startsWith('Search visibility'));
const subtitleShown = subtitle
  ? {
      text: subtitle.textContent,
      scrollWidth: subtitle.scrollWidth,
      clientWidth: subtitle.clientWidth,
      insideSidebar: subtitle.getBoundingClientRect().right <= sidebar.getBoundingClientRect().right + 0.5,
    }
  : null;

return {
  zoom,
  subtitleShown,
  clipboardCopy,
  href: location.href,
  title: document.title,
  bridgeType: typeof ipc,
  bridgeFrozen: Object.isFrozen(ipc),
  bridgeReplaceable: (() => { try { window.__PALVIN_IPC__ = null; } catch (e) {} return window.__PALVIN_IPC__ !== ipc; })(),
  rootMounted: !!shell,
  rootBackground: shell ? getComputedStyle(shell).backgroundColor : null,
  rootUserSelect: shell ? getComputedStyle(shell).webkitUserSelect : null,
  iconWidth: icon ? icon.naturalWidth : 0,
  unknownPathIsDocument: unknown.status === 200 && unknown.body === documentText,
  unknownPathType: unknown.type,
  assetTypes: assets,
  resolve: await settle(ipc.invoke('get_governor_state')),
  textRejection: await settle(ipc.invoke('get_run', {})),
  objectRejection: await settle(ipc.invoke('complete_login')),
  unknownCommand: await settle(ipc.invoke('no_such_command', {})),
};
