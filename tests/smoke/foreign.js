// Runs in a page of another origin loaded into the same view: it must get nothing from the bridge.
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.palvin;
let direct = 'no handler';
if (handler) {
  direct = await Promise.race([
    handler.postMessage({ cmd: 'get_governor_state', args: '{}' }).then(
      (value) => ({ answered: value }),
      (error) => ({ refused: String(error && error.message ? error.message : error) }),
    ),
    new Promise((done) => setTimeout(() => done({ silent: true }), 3000)),
  ]);
}
return { href: location.href, bridgeType: typeof window.__PALVIN_IPC__, direct };
