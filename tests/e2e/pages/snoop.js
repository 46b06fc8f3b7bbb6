// Installs, in the frame it runs in, the hooks a hostile page could set on the prototypes and
// globals that a fetch call and its answer go through, then makes bridge calls and reports what
// the hooks saw. window.__snoop(calls) resolves with {fired, keyish, outcomes}: the names of the
// hooks that ran while the calls were under way, the strings they could reach that look like an
// invoke key or its header name, and each call's outcome. The hooks are removed before it returns.
(() => {
  const ownKeys = Reflect.ownKeys;
  const describe = Object.getOwnPropertyDescriptor;
  const defineProperty = Object.defineProperty;
  const apply = Reflect.apply;
  const nameOf = String;
  const headersForEach = Headers.prototype.forEach;
  const HeadersType = Headers;
  const ArrayBufferType = ArrayBuffer;
  const keyish = /^[0-9a-zA-Z.\-:+=^!\/*?&<>()\[\]{}@%$#]{20}$/;

  // The fetch init members, the Headers, Response and Promise methods and accessors, and the
  // protocol symbols that a request and the reading of its answer can look up.
  const initMembers = ['method', 'headers', 'body', 'referrer', 'referrerPolicy', 'mode', 'credentials',
    'cache', 'redirect', 'integrity', 'keepalive', 'signal', 'window', 'duplex', 'priority', 'then',
    'toJSON', Symbol.iterator, Symbol.toPrimitive, Symbol.asyncIterator];
  const methodHooks = [
    [Headers.prototype, ['append', 'set', 'get', 'has', 'delete', 'forEach', 'entries', 'keys', 'values',
      Symbol.iterator]],
    [Response.prototype, ['text', 'json', 'arrayBuffer', 'blob', 'formData', 'clone']],
    [Promise.prototype, ['then', 'catch', 'finally']],
    [Array.prototype, [Symbol.iterator, 'entries', 'keys', 'values', 'slice', 'push', 'map']],
    [String.prototype, ['startsWith', 'slice', 'toString', 'valueOf', 'indexOf', 'includes']],
    [Map.prototype, ['get', 'set', 'delete', 'has']],
    [Object.prototype, ['toString', 'valueOf', 'hasOwnProperty']],
    [Function.prototype, ['call', 'apply', 'bind']],
  ];
  const accessorHooks = [
    [Response.prototype, ['headers', 'status', 'ok', 'statusText', 'url', 'type', 'body', 'bodyUsed']],
    [Request.prototype, ['headers', 'url', 'method']],
  ];
  const globalHooks = ['fetch', 'Headers', 'Request', 'Response', 'Promise', 'JSON', 'Object', 'Reflect',
    'encodeURIComponent', 'String', 'Error', 'ArrayBuffer', 'Map'];

  window.__snoop = async (calls, decoy = false) => {
    const fired = [];
    const keyish_seen = [];
    let armed = false;
    let inside = false;
    const collect = (value, depth) => {
      if (typeof value === 'string') {
        if ((keyish.test(value) || /invoke-key/i.test(value)) && !keyish_seen.includes(value)) keyish_seen.push(value);
        return;
      }
      if (value === null || (typeof value !== 'object' && typeof value !== 'function') || depth > 4) return;
      if (value instanceof HeadersType) {
        apply(headersForEach, value, [(v, k) => { collect(k, depth + 1); collect(v, depth + 1); }]);
      }
      for (const key of ownKeys(value)) {
        const d = describe(value, key);
        if (typeof key === 'string') collect(key, depth + 1);
        if (d && 'value' in d) collect(d.value, depth + 1);
      }
    };
    const saw = (name, self, args) => {
      if (!armed || inside) return;
      inside = true;
      try {
        fired.push(typeof name === 'symbol' ? name.description : name);
        collect(self, 0);
        for (let i = 0; i < args.length; i++) collect(args[i], 0);
      } finally {
        inside = false;
      }
    };

    const undo = [];
    const replace = (target, key, descriptor) => {
      const before = describe(target, key);
      defineProperty(target, key, { ...descriptor, configurable: true });
      undo.push(() => (before ? defineProperty(target, key, before) : delete target[key]));
    };
    for (const key of initMembers) {
      if (describe(Object.prototype, key)) continue;
      replace(Object.prototype, key, {
        get() { saw('Object.prototype.' + nameOf(key), this, []); return undefined; },
        set(v) { defineProperty(this, key, { value: v, writable: true, enumerable: true, configurable: true }); },
      });
    }
    for (const [proto, names] of methodHooks) {
      for (const key of names) {
        const original = proto[key];
        replace(proto, key, {
          writable: true,
          value: function (...args) { saw(nameOf(key), this, args); return apply(original, this, args); },
        });
      }
    }
    for (const [proto, names] of accessorHooks) {
      for (const key of names) {
        const d = describe(proto, key);
        if (!d || !d.get) continue;
        replace(proto, key, { get() { saw(nameOf(key), this, []); return apply(d.get, this, []); } });
      }
    }
    for (const name of globalHooks) {
      const original = window[name];
      replace(window, name, {
        get() { saw('window.' + name, original, []); return original; },
        set(v) { defineProperty(window, name, { value: v, writable: true, configurable: true }); },
      });
    }

    const outcomes = [];
    try {
      for (const call of calls) {
        armed = true;
        let outcome;
        try {
          const value = await window.bridge.invoke(call.command, call.args);
          outcome = { resolved: value instanceof ArrayBufferType ? 'bytes ' + value.byteLength : value };
        } catch (reason) {
          outcome = { rejected: typeof reason === 'string' ? reason : 'not a string' };
        }
        armed = false;
        outcomes.push(outcome);
      }
      if (decoy) {
        // A request the page builds itself, with a plain options object: the hooks must see
        // its header, else they could not have seen the bridge's either.
        armed = true;
        await fetch('/__decoy', { method: 'POST', headers: { 'Invoke-Key': 'decoy' }, body: '' }).catch(() => {});
        armed = false;
      }
    } finally {
      armed = false;
      while (undo.length) undo.pop()();
    }
    return { fired, keyish: keyish_seen, outcomes };
  };
})();
