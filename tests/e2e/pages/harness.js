// Remote control for the end-to-end runner. The page says hello once loaded, then long-polls the
// fixture server for jobs: each job is the body of an async function (called with the page's
// bridge) whose outcome goes back to the server. Jobs run side by side, so a job may wait on a
// native dialog while later jobs go on.
(() => {
  const post = (path, value) =>
    fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) });

  const toBase64 = (bytes) => {
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text);
  };

  // JSON cannot carry every value a job may produce; mark the ones it cannot.
  const encode = (value) => {
    if (value === undefined) return { $undefined: true };
    if (value instanceof ArrayBuffer) return { $bytes: toBase64(new Uint8Array(value)) };
    if (ArrayBuffer.isView(value)) return { $bytes: toBase64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)) };
    if (value instanceof Error) return { $error: String(value) };
    return value;
  };

  const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;

  const run = async (job) => {
    let outcome;
    try {
      const fn = new AsyncFunction('bridge', 'helpers', job.code);
      outcome = { id: job.id, ok: true, value: encode(await fn(window.bridge, helpers)) };
    } catch (error) {
      outcome = { id: job.id, ok: false, error: encode(error) };
    }
    try {
      await post('/__result', outcome);
    } catch (error) {
      // A value JSON cannot take (a cycle, say) still has to come back.
      await post('/__result', { id: job.id, ok: false, error: { $error: 'unserialisable: ' + error } });
    }
  };

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Small tools that jobs share.
  const helpers = {
    sleep,
    // Resolves with the promise's outcome, or with {pending: true} after `ms`.
    settle: (promise, ms) =>
      Promise.race([
        promise.then((value) => ({ resolved: encode(value) }), (reason) => ({ rejected: encode(reason) })),
        sleep(ms).then(() => ({ pending: true })),
      ]),
    // Waits until `test()` is true, checking every 50 ms, at most `ms`.
    until: async (test, ms) => {
      const end = performance.now() + ms;
      while (performance.now() < end) {
        if (await test()) return true;
        await sleep(50);
      }
      return false;
    },
    nextFrame: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
  };
  window.__e2e = helpers;

  const poll = async () => {
    for (;;) {
      let response;
      try {
        response = await fetch('/__next', { cache: 'no-store' });
      } catch (error) {
        await sleep(200);
        continue;
      }
      if (response.status !== 200) continue;
      run(await response.json());
    }
  };

  window.addEventListener('error', (event) => post('/report', { kind: 'page-error', message: String(event.message) }));
  window.addEventListener('unhandledrejection', (event) =>
    post('/report', { kind: 'unhandled-rejection', reason: String(event.reason) }));

  window.addEventListener('load', () => {
    const state = document.getElementById('state');
    if (state) state.textContent = 'bridge: ' + typeof window.bridge;
    post('/__hello', {
      href: location.href,
      bridge: typeof window.bridge,
      loadedAfterMs: performance.now(),
    }).finally(poll);
  });
})();
