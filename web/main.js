// Tessaflow's front end: pick or type the two paths, choose the formats, convert. The native
// conversion holds the window until pandoc ends, so the page paints its busy state first and
// ignores the clicks that were queued meanwhile.
'use strict';

(() => {
  // Every name the native side accepts, with what pandoc 2.17 does with it: `read` as a source,
  // `write` as a target (pdf through the PDF engine). The name is also the file extension.
  const FORMATS = [
    { name: 'docx', label: 'Word 文档 (.docx)', read: true, write: true },
    { name: 'md', label: 'Markdown (.md)', read: true, write: true },
    { name: 'markdown', label: 'Markdown (.markdown)', read: true, write: true },
    { name: 'html', label: '网页 (.html)', read: true, write: true },
    { name: 'pdf', label: 'PDF 文档 (.pdf)', read: false, write: true },
    { name: 'txt', label: '纯文本 (.txt)', read: false, write: true },
    { name: 'odt', label: 'OpenDocument 文本 (.odt)', read: true, write: true },
    { name: 'rtf', label: 'RTF 富文本 (.rtf)', read: true, write: true },
    { name: 'epub', label: 'EPUB 电子书 (.epub)', read: true, write: true },
    { name: 'tex', label: 'LaTeX (.tex)', read: true, write: true },
    { name: 'latex', label: 'LaTeX (.latex)', read: true, write: true },
    { name: 'rst', label: 'reStructuredText (.rst)', read: true, write: true },
    { name: 'org', label: 'Org 文档 (.org)', read: true, write: true },
    { name: 'mediawiki', label: 'MediaWiki 标记 (.mediawiki)', read: true, write: true },
    { name: 'json', label: 'Pandoc JSON (.json)', read: true, write: true },
    { name: 'csv', label: 'CSV 表格 (.csv)', read: true, write: false },
  ];
  const SOURCES = FORMATS.filter((f) => f.read).map((f) => f.name);
  const TARGETS = FORMATS.filter((f) => f.write).map((f) => f.name);
  const DEFAULT_FROM = 'md';
  const DEFAULT_TO = 'docx';
  // How long clicks are ignored once the finished state is on screen: the clicks made while the
  // window was held arrive within this time.
  const SETTLE_MS = 400;

  const $ = (id) => document.getElementById(id);
  const inputPath = $('input-path');
  const outputPath = $('output-path');
  const fromSelect = $('from');
  const toSelect = $('to');
  const pickInput = $('pick-input');
  const pickOutput = $('pick-output');
  const convertButton = $('convert');
  const result = $('result');
  const announcer = $('announce');

  const bridge = window.bridge && typeof window.bridge.invoke === 'function' ? window.bridge : null;

  // --- paths --------------------------------------------------------------------------------

  const lastSeparator = (path) => path.lastIndexOf('/');
  const fileName = (path) => path.slice(lastSeparator(path) + 1);
  const folder = (path) => path.slice(0, lastSeparator(path) + 1);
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
  // The format among `names` that the path's extension names, else null.
  const formatOf = (path, names) => (names.includes(extension(path)) ? extension(path) : null);
  const withExtension = (path, format) => folder(path) + baseName(path) + '.' + format;

  let homeFolder = null;
  const home = async () => {
    homeFolder = homeFolder || await bridge.invoke('plugin:path|resolve_directory', { directory: 'home' });
    return homeFolder;
  };
  // "~" and "~/…" name the home folder; anything else is taken as typed.
  const expandHome = async (path) => {
    if (path === '~') return home();
    if (path.startsWith('~/')) return (await home()) + path.slice(1);
    return path;
  };
  // Normalised, with the symbolic links of its existing part resolved.
  const resolved = (path) => bridge.invoke('plugin:path|resolve', { paths: [path] });
  // true or false; null when the fs service may not look (a path typed, not picked).
  const exists = (path) => bridge.invoke('plugin:fs|exists', { path }).then(Boolean, () => null);

  // --- the page -----------------------------------------------------------------------------

  const fillSelect = (select, names, prompt) => {
    const placeholder = document.createElement('option');
    placeholder.value = '';
    placeholder.textContent = prompt;
    placeholder.disabled = true;
    select.appendChild(placeholder);
    for (const format of FORMATS.filter((f) => names.includes(f.name))) {
      const option = document.createElement('option');
      option.value = format.name;
      option.textContent = format.label;
      select.appendChild(option);
    }
  };
  fillSelect(fromSelect, SOURCES, '请选择源格式');
  fillSelect(toSelect, TARGETS, '请选择目标格式');
  fromSelect.value = DEFAULT_FROM;
  toSelect.value = DEFAULT_TO;

  // Only the headline is read out, once per outcome; the result box itself is not live.
  const announce = (text) => {
    announcer.textContent = '';
    setTimeout(() => { announcer.textContent = text; }, 50);
  };
  const show = (state, headline, details = '') => {
    result.dataset.state = state;
    result.replaceChildren();
    const line = document.createElement('p');
    line.className = 'headline';
    line.textContent = headline;
    result.appendChild(line);
    if (details) {
      const fold = document.createElement('details');
      const summary = document.createElement('summary');
      const lines = details.split('\n').length;
      summary.textContent = `完整输出（${lines} 行）`;
      const text = document.createElement('pre');
      text.textContent = details;
      fold.append(summary, text);
      result.appendChild(fold);
    }
    announce(headline);
  };
  const clear = () => {
    delete result.dataset.state;
    result.replaceChildren();
    announcer.textContent = '';
  };

  // A native message is "<what>: <detail>". Shown as "<what>：<cause>", the cause being the
  // line pandoc starts with "pandoc:" (else the last line), with the full detail folded away
  // when it holds more than that line.
  const showMessage = (state, message) => {
    const at = message.indexOf(': ');
    const what = at < 0 ? message : message.slice(0, at);
    const detail = at < 0 ? '' : message.slice(at + 2).replace(/\s+$/, '');
    const lines = detail.split('\n').map((l) => l.trim()).filter((l) => l);
    const cause = lines.find((l) => l.startsWith('pandoc:')) || lines[lines.length - 1] || '';
    show(state, cause ? `${what}：${cause}` : what, lines.length > 1 ? detail : '');
  };

  // Long paths show their end, the file name, and the whole path as the tooltip.
  const showEnd = (field) => {
    field.title = field.value;
    field.scrollLeft = field.scrollWidth;
  };
  const setPath = (field, value) => {
    field.value = value;
    showEnd(field);
  };

  let busy = false;
  const setBusy = (on) => {
    busy = on;
    for (const field of [inputPath, outputPath, fromSelect, toSelect]) field.disabled = on;
    // Without the bridge nothing can be picked or converted.
    for (const button of [pickInput, pickOutput, convertButton]) button.disabled = on || !bridge;
    convertButton.textContent = on ? '正在转换…' : '开始转换';
    convertButton.setAttribute('aria-busy', String(on));
    document.body.classList.toggle('busy', on);
  };

  // The input the output field was last set for: after another input, the save dialog
  // proposes a name for that input rather than the old output.
  let outputFor = null;
  // The output the save dialog itself asked about replacing, until the next conversion.
  let replaceAgreed = null;

  const inputChanged = () => {
    inputPath.title = inputPath.value;
    if (!inputPath.value.trim()) return;
    // Without a readable format in the name, the user chooses the source.
    fromSelect.value = formatOf(inputPath.value.trim(), SOURCES) || '';
  };
  const outputChanged = () => {
    outputPath.title = outputPath.value;
    outputFor = inputPath.value.trim();
    replaceAgreed = null;
    const format = formatOf(outputPath.value.trim(), TARGETS);
    if (format) toSelect.value = format;
  };
  // Choosing another target renames an output path that names a format by its extension.
  const targetChanged = () => {
    const output = outputPath.value.trim();
    if (output && formatOf(output, FORMATS.map((f) => f.name)) && extension(output) !== toSelect.value) {
      setPath(outputPath, withExtension(output, toSelect.value));
      replaceAgreed = null;
    }
  };

  inputPath.addEventListener('input', inputChanged);
  outputPath.addEventListener('input', outputChanged);
  toSelect.addEventListener('change', targetChanged);
  for (const field of [inputPath, outputPath, fromSelect, toSelect]) {
    // What was shown belongs to the paths and formats it was made for.
    field.addEventListener(field.tagName === 'SELECT' ? 'change' : 'input', clear);
  }
  for (const field of [inputPath, outputPath]) {
    field.addEventListener('blur', () => showEnd(field));
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.isComposing) {
        event.preventDefault();
        convert();
      }
    });
  }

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
        filters: [{ name: '文档', extensions: SOURCES }, { name: '所有文件', extensions: ['*'] }],
      }));
      if (!picked) return;
      setPath(inputPath, picked);
      inputChanged();
      clear();
    } catch (reason) {
      show('failure', '无法打开文件对话框：' + reasonText(reason));
    }
  });

  // The save dialog starts at the output chosen for this input, else at the input's base name
  // with the target's extension in the input's folder, else in the home folder.
  const proposedOutput = async () => {
    const output = outputPath.value.trim();
    const input = await expandHome(inputPath.value.trim());
    if (output && outputFor === inputPath.value.trim()) return expandHome(output);
    const where = input.startsWith('/') ? folder(input) : (await home()) + '/';
    return where + (input ? baseName(input) : 'output') + '.' + toSelect.value;
  };

  pickOutput.addEventListener('click', async () => {
    if (!bridge || busy) return;
    try {
      const chosen = firstPath(await bridge.invoke('plugin:dialog|save', {
        title: '选择输出文件',
        defaultPath: await proposedOutput(),
      }));
      if (!chosen) return;
      // The dialog asks itself before it hands back a file that exists.
      const existed = await exists(chosen);
      setPath(outputPath, chosen);
      outputChanged();
      replaceAgreed = existed ? chosen : null;
      clear();
    } catch (reason) {
      show('failure', '无法打开文件对话框：' + reasonText(reason));
    }
  });

  // Asks through the native dialog; true when the user chose to go on.
  const ask = async (message, go) => {
    const answer = await bridge.invoke('plugin:dialog|message', {
      title: '替换文件？', kind: 'warning', message, buttons: { ok: go, cancel: '取消' },
    });
    return answer === go;
  };

  // The four arguments of the conversion, or null after telling the user why not.
  const checkedRequest = async () => {
    const refuse = (field, text) => {
      show('failure', text);
      field.focus();
      return null;
    };
    const typedInput = inputPath.value.trim();
    const typedOutput = outputPath.value.trim();
    if (!typedInput) return refuse(inputPath, '请先选择输入文件。');
    if (!typedOutput) return refuse(outputPath, '请先选择输出文件。');
    if (!fromSelect.value) return refuse(fromSelect, '请选择源格式。');
    if (!toSelect.value) return refuse(toSelect, '请选择目标格式。');
    const input = await expandHome(typedInput);
    const output = await expandHome(typedOutput);
    if (input !== typedInput) setPath(inputPath, input);
    if (output !== typedOutput) setPath(outputPath, output);
    // The converter runs in the temporary folder: a relative path would be read or written there.
    if (!input.startsWith('/')) return refuse(inputPath, `输入路径须为完整路径（以 / 或 ~/ 开头）：${input}`);
    if (!output.startsWith('/')) return refuse(outputPath, `输出路径须为完整路径（以 / 或 ~/ 开头）：${output}`);
    const [realInput, realOutput] = await Promise.all([resolved(input), resolved(output)]);
    if (realInput === realOutput) {
      return refuse(outputPath, `输出文件不能是输入文件本身，请另选输出路径：${output}`);
    }
    if (replaceAgreed !== output) {
      const there = await exists(output);
      const name = fileName(output);
      if (there === true && !await ask(`“${name}”已存在。要用转换结果替换它吗？\n\n${output}`, '替换')) {
        show('info', `已取消，未改动“${name}”。`);
        return null;
      }
      if (there === null && !await ask(
        `无法确认“${name}”是否已存在（它不是在对话框中选择的文件）。如果已存在，转换会替换它。\n\n${output}`,
        '继续转换')) {
        show('info', `已取消，未改动“${name}”。`);
        return null;
      }
    }
    return { input, output, from: fromSelect.value, to: toSelect.value };
  };

  // The conversion holds the native main loop until it ends, so the busy state has to be on
  // screen before the call goes out: two frames for WebKit to paint, then a moment for the
  // window to show the painted frame.
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    .then(() => sleep(50));

  // One conversion at a time; `checking` covers the questions asked before it.
  let checking = false;
  const convert = async () => {
    if (!bridge || busy || checking) return;
    checking = true;
    let request;
    try {
      request = await checkedRequest();
    } catch (reason) {
      show('failure', reasonText(reason));
    } finally {
      checking = false;
    }
    if (!request) return;
    replaceAgreed = null;
    setBusy(true);
    show('busy', '正在转换…');
    try {
      await painted();
      const answer = await bridge.invoke('convert_file', request);
      if (answer && answer.success) {
        show('success', '转换成功：' + answer.output_path);
      } else {
        showMessage('failure', String(answer && answer.message));
      }
    } catch (reason) {
      show('failure', reasonText(reason));
    }
    // Clicks made while the window was held arrive now: they find the controls still off.
    await painted();
    await sleep(SETTLE_MS);
    setBusy(false);
    convertButton.focus();
  };

  convertButton.addEventListener('click', convert);

  if (!bridge) {
    $('notice').hidden = false;
  }
  setBusy(false);
})();
