// Tessaflow's front end: pick or type the two paths, choose the formats, convert.
'use strict';

(() => {
  // The names the native side accepts, for the source and the target alike.
  const FORMATS = ['md', 'pdf', 'txt', 'rtf', 'odt', 'tex', 'rst', 'org', 'csv', 'docx', 'html', 'epub',
    'json', 'latex', 'markdown', 'mediawiki'];
  const DEFAULT_FROM = 'md';
  const DEFAULT_TO = 'docx';

  const $ = (id) => document.getElementById(id);
  const inputPath = $('input-path');
  const outputPath = $('output-path');
  const fromSelect = $('from');
  const toSelect = $('to');
  const pickInput = $('pick-input');
  const pickOutput = $('pick-output');
  const convertButton = $('convert');
  const result = $('result');

  const bridge = window.bridge && typeof window.bridge.invoke === 'function' ? window.bridge : null;

  // --- paths --------------------------------------------------------------------------------

  const lastSeparator = (path) => Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const fileName = (path) => path.slice(lastSeparator(path) + 1);
  const folder = (path) => {
    const at = lastSeparator(path);
    return at < 0 ? '' : path.slice(0, at + 1);
  };
  // "report" for "/docs/report.md"; a leading dot does not start an extension.
  const baseName = (path) => {
    const name = fileName(path);
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  };
  const extension = (path) => {
    const name = fileName(path);
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  };
  // The format a path's extension names, if it names one.
  const formatOf = (path) => (FORMATS.includes(extension(path)) ? extension(path) : null);
  const withExtension = (path, format) => folder(path) + baseName(path) + '.' + format;

  // --- the page -----------------------------------------------------------------------------

  for (const select of [fromSelect, toSelect]) {
    for (const format of FORMATS) {
      const option = document.createElement('option');
      option.value = format;
      option.textContent = format;
      select.appendChild(option);
    }
  }
  fromSelect.value = DEFAULT_FROM;
  toSelect.value = DEFAULT_TO;

  const show = (state, text) => {
    result.dataset.state = state;
    result.textContent = text;
  };
  const clear = () => {
    delete result.dataset.state;
    result.textContent = '';
  };

  let busy = false;
  const setBusy = (on) => {
    busy = on;
    for (const field of [inputPath, outputPath, fromSelect, toSelect]) field.disabled = on;
    // Without the bridge nothing can be picked or converted.
    for (const button of [pickInput, pickOutput, convertButton]) button.disabled = on || !bridge;
    convertButton.textContent = on ? '正在转换…' : '开始转换';
    document.body.classList.toggle('busy', on);
  };

  const inputChanged = () => {
    const format = formatOf(inputPath.value);
    if (format) fromSelect.value = format;
  };
  const outputChanged = () => {
    const format = formatOf(outputPath.value);
    if (format) toSelect.value = format;
  };
  // Choosing another target renames an output path that names a format by its extension.
  const targetChanged = () => {
    if (outputPath.value && formatOf(outputPath.value) && formatOf(outputPath.value) !== toSelect.value) {
      outputPath.value = withExtension(outputPath.value, toSelect.value);
    }
  };

  inputPath.addEventListener('input', inputChanged);
  inputPath.addEventListener('change', inputChanged);
  outputPath.addEventListener('input', outputChanged);
  outputPath.addEventListener('change', outputChanged);
  toSelect.addEventListener('change', targetChanged);

  // A dialog answers a path, a list of paths, or null when it was cancelled.
  const firstPath = (answer) => (Array.isArray(answer) ? answer[0] || null : answer || null);
  const reasonText = (reason) => (typeof reason === 'string' ? reason : String(reason && reason.message || reason));

  pickInput.addEventListener('click', async () => {
    if (!bridge || busy) return;
    try {
      const picked = firstPath(await bridge.invoke('plugin:dialog|open', {
        title: '选择输入文件',
        multiple: false,
        directory: false,
        filters: [{ name: '文档', extensions: FORMATS }],
      }));
      if (!picked) return;
      inputPath.value = picked;
      inputChanged();
      clear();
    } catch (reason) {
      show('failure', '无法打开文件对话框: ' + reasonText(reason));
    }
  });

  pickOutput.addEventListener('click', async () => {
    if (!bridge || busy) return;
    const source = inputPath.value.trim();
    const suggested = source ? withExtension(source, toSelect.value) : 'output.' + toSelect.value;
    try {
      const chosen = firstPath(await bridge.invoke('plugin:dialog|save', {
        title: '选择输出文件',
        defaultPath: outputPath.value.trim() || suggested,
      }));
      if (!chosen) return;
      outputPath.value = chosen;
      outputChanged();
      clear();
    } catch (reason) {
      show('failure', '无法打开文件对话框: ' + reasonText(reason));
    }
  });

  // The conversion holds the native main loop until it ends, so the busy state has to be on
  // screen before the call goes out: wait for two frames first.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

  convertButton.addEventListener('click', async () => {
    if (!bridge || busy) return;
    const input = inputPath.value.trim();
    const output = outputPath.value.trim();
    if (!input) {
      show('failure', '请先选择输入文件');
      return;
    }
    if (!output) {
      show('failure', '请先选择输出文件');
      return;
    }
    setBusy(true);
    show('busy', '正在转换…');
    await painted();
    try {
      const answer = await bridge.invoke('convert_file', { input, output, from: fromSelect.value, to: toSelect.value });
      show(answer && answer.success ? 'success' : 'failure', String(answer && answer.message));
    } catch (reason) {
      show('failure', reasonText(reason));
    } finally {
      setBusy(false);
    }
  });

  if (!bridge) {
    $('notice').hidden = false;
  }
  setBusy(false);
})();
