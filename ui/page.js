// The page talks to the back end only through the shell's bridge: the internal
// IPC object __KESTRILO_IPC__.invoke(command, args) when present, else the API
// object __KESTRILO__.invoke; __KESTRILO__.event.listen(name, handler) delivers
// events as {event, payload}. The dialogs are commands like any other:
// "plugin:dialog|open" with {options: {title, multiple, directory}}.
// Text that comes from a disk, the back end or the ads server enters the
// document as text (textContent) or through escapeHtml, never as markup.
'use strict';

const $ = id => document.getElementById(id);

const EMPTY_HINT = '选择扫描源开始，recovered files 将显示在这里。';
const NO_MATCH_TEXT = '没有符合筛选条件的文件，可放宽条件或点「按条件重扫」';
const EMPTY_ROW_TITLE = '该文件记录仍存在，但数据簇已被清空（SSD TRIM 或已被覆盖），无内容可恢复';
const PREVIEW_MAX = 32768;
// A picture is asked for whole, up to the back end's cap on a preview, so that
// an intact one draws; a larger one is drawn from its first part, as the hint says.
const PICTURE_PREVIEW_MAX = 1048576;
const PREVIEW_HINT = $('pv-hint').textContent;  // as the markup gives it
const PICTURE_CUT_HINT = '图片较大，这里只显示前 1 MB 的内容；恢复后可查看完整文件。';
const DIALOG_OPEN = 'plugin:dialog|open';

let files = [];
let view = [];
let result = null;
let source = '';
let page = 1;
let pageSize = 200;
let sortKey = '';
let sortDir = 1;

// ---- frame -----------------------------------------------------------------

async function invoke(command, args) {
  const payload = args || {};
  const ipc = window.__KESTRILO_IPC__;
  if (ipc && typeof ipc.invoke === 'function') return ipc.invoke(command, payload);
  const api = window.__KESTRILO__;
  if (api && typeof api.invoke === 'function') return api.invoke(command, payload);
  throw new Error('bridge unavailable');
}

// The reason of a failed call: an Error's message, or the text the back end sent.
function reasonText(e) {
  return e instanceof Error ? e.message : String(e);
}

let toastTimer = null;
function toast(message) {
  const t = $('toast');
  t.textContent = message;
  t.style.display = 'block';
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.style.display = 'none'; toastTimer = null; }, 3000);
}

function fmt(n) {
  if (n < 1024) return n + ' B';
  if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
  if (n < 1073741824) return (n / 1048576).toFixed(1) + ' MB';
  return (n / 1073741824).toFixed(2) + ' GB';
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function escapeHtml(s) {
  return String(s || '').replace(/[&<>"']/g, c => HTML_ESCAPES[c]);
}

function setBar(percent) {
  $('progress-bar').style.width = percent + '%';
}

function show(el, on) {
  el.style.display = on ? 'block' : 'none';
}

// ---- scan source and scan run -----------------------------------------------

async function loadVolumes() {
  let list;
  try {
    list = await invoke('list_volumes');
  } catch (e) {
    toast('磁盘列表失败：' + String(e));
    return;
  }
  const select = $('volumes');
  select.textContent = '';
  if (!Array.isArray(list) || list.length === 0) {
    select.appendChild(new Option('未检测到 NTFS 固定磁盘（可输入镜像路径）', ''));
    return;
  }
  for (const v of list) {
    const text = v.name + ' ' + (v.label || '') + ' · ' + fmt(v.total_bytes) + '（剩余 ' + fmt(v.free_bytes) + '）';
    select.appendChild(new Option(text, v.raw_path));
  }
  select.selectedIndex = 0;
}

async function browseImage() {
  try {
    let chosen = await invoke(DIALOG_OPEN, { options: { title: '选择 NTFS 镜像文件', multiple: false, directory: false } });
    if (Array.isArray(chosen)) chosen = chosen[0];
    if (chosen === null || chosen === undefined) return;
    $('custom-path').value = chosen;
    $('volumes').value = '';
  } catch (e) {
    toast('选择失败：' + String(e));
  }
}

function setScanning(on) {
  $('btn-scan').disabled = on;
  $('btn-rescan').disabled = on;
  $('btn-stop').disabled = !on;
}

function diagLine(d, carved) {
  if (!d.text) return '';
  let line = '诊断：' + d.text;
  if (d.no_data) line += '。无数据项多为 SSD TRIM 清空或已被新数据覆盖，仅显示记录名，无内容可恢复。';
  if (carved) line += '。签名扫描命中 ' + carved + ' 个文件，已按文件尾截断，勾选后可恢复。';
  return line;
}

function capHintText(r, d, rescan) {
  if (d.truncated > 0) {
    return '本次返回 ' + files.length + ' 条，另有 ' + d.truncated + ' 条因结果上限未返回。列表默认大文件优先，被省略的多为旧临时文件。要找回它们，填好文件名/扩展名/大小后点「按条件重扫」：筛选会在全部 ' + r.scanned_records + ' 条 MFT 记录上执行，不受 20000 条上限限制。';
  }
  if (rescan) return '已按条件在全部 ' + r.scanned_records + ' 条 MFT 记录上扫描，符合条件 ' + (d.matched || 0) + ' 条，全部返回。';
  return '';
}

async function runScan(rescan) {
  const typed = $('custom-path').value.trim();
  const chosen = typed || $('volumes').value;
  if (!chosen) {
    toast('请选择磁盘或输入镜像路径');
    return;
  }
  // Stored only once there is a source, so rows of an earlier scan never stay
  // listed under an empty one.
  source = chosen;
  setScanning(true);
  files = [];
  view = [];
  result = null;
  page = 1;
  sortKey = '';
  sortDir = 1;
  render();
  setBar(0);
  show($('cap-hint'), false);
  show($('verify-summary'), false);
  const filter = rescan ? currentFilter() : null;
  const mode = $('mode').value;
  try {
    const r = await invoke('scan_volume', { path: chosen, mode: mode, filter: filter });
    result = r;
    files = (r.files || []).map((f, i) => { f._i = i; f.selected = f.method !== 'mft-empty'; return f; });
    view = files.slice();
    page = 1;
    render();
    $('s-records').textContent = r.scanned_records;
    $('s-phase').textContent = r.canceled ? '已停止' : '完成';
    $('s-progress').textContent = r.scanned_records + ' / ' + r.scanned_records;
    setBar(100);
    const d = r.diag || {};
    const carved = files.filter(f => f.method === 'carve').length;
    $('diag').textContent = diagLine(d, carved);
    const cap = capHintText(r, d, rescan);
    $('cap-hint').textContent = cap;
    show($('cap-hint'), cap !== '');
    toast(r.canceled ? '扫描已停止' : '扫描完成，找到 ' + files.length + ' 条记录');
    loadAds();
  } catch (e) {
    toast('扫描失败：' + reasonText(e));
    $('s-phase').textContent = '失败';
  } finally {
    setScanning(false);
  }
}

async function stopScan() {
  try {
    await invoke('cancel_scan');
    toast('正在停止…');
  } catch (e) {
    // cancel_scan itself never fails; without a bridge no scan is running.
  }
}

function onProgress(p) {
  if (!p) return;
  $('s-phase').textContent = p.phase;
  $('s-progress').textContent = p.done + ' / ' + p.total;
  $('s-found').textContent = p.found;
  if (p.total) setBar(Math.min(100, p.done / p.total * 100));
}

function listenProgress() {
  const api = window.__KESTRILO__;
  if (!api || !api.event || typeof api.event.listen !== 'function') return;
  try {
    Promise.resolve(api.event.listen('scan-progress', ev => onProgress(ev && ev.payload))).catch(() => {});
  } catch (e) {
    // No progress listener: the stats are filled when the scan returns.
  }
}

// ---- result table ----------------------------------------------------------

// KB field to bytes: its leading number, when finite and above 0, times 1024.
function kbToBytes(id) {
  const n = parseFloat($(id).value);
  return Number.isFinite(n) && n > 0 ? Math.round(n * 1024) : 0;
}

// The local filter ("应用筛选") keeps exactly the rows that a rescan with the
// same filter ("按条件重扫") lists before its sort and row cap: these are the
// back end's rules, test for test.
// - Texts are trimmed of Unicode white space; trim() would strip U+FEFF,
//   which is none, and keep U+0085, which is.
// - Lower-casing is the full Unicode mapping, which toLowerCase() is (a final
//   capital sigma becomes the final small sigma, as in the back end); the
//   containment tests compare the texts as they then stand.
// - A name's extension is the text after its last dot, or the whole name when
//   it has none, lower-cased on its own (a sigma before the dot does not make
//   the one after it final).
// - The extension list is lower-cased whole and cut at every space, comma,
//   dot and semicolon; empty pieces and "*" are passed over, and other white
//   space stays inside its piece.
const EDGE_WHITE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;
function trimWhiteSpace(text) {
  return String(text).replace(EDGE_WHITE_SPACE, '');
}

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.slice(dot + 1);
}

function extPieces(list) {
  return list.split(/[ ,.;]/).filter(p => p !== '' && p !== '*');
}

function currentFilter() {
  return {
    name: trimWhiteSpace($('f-name').value),
    ext: trimWhiteSpace($('f-ext').value),
    min_size: kbToBytes('f-min'),
    max_size: kbToBytes('f-max'),
    parent: trimWhiteSpace($('f-parent').value),
    recoverable_only: $('f-recoverable').checked,
    method: $('f-method').value,
    sort: $('f-sort').value,
    limit: 0,
  };
}

// The filter's texts are prepared once; the result tests one row.
function compileFilter(q) {
  const name = trimWhiteSpace(q.name || '').toLowerCase();
  const pieces = extPieces(String(q.ext || '').toLowerCase());
  const parent = trimWhiteSpace(q.parent || '').toLowerCase();
  const anyMethod = !q.method || q.method === 'all';
  return f => {
    const fileName = String(f.name || '');
    if (name && !fileName.toLowerCase().includes(name)) return false;
    if (pieces.length && !pieces.includes(extensionOf(fileName).toLowerCase())) return false;
    if (f.size < q.min_size) return false;
    if (q.max_size > 0 && f.size > q.max_size) return false;
    if (q.recoverable_only && f.method === 'mft-empty') return false;
    if (!anyMethod && f.method !== q.method) return false;
    return !parent || String(f.parent || '').toLowerCase().includes(parent);
  };
}

function sortKeyOf(f) {
  switch (sortKey) {
    case 'size': return f.size;
    case 'time': return f.modified || '';
    case 'parent': return String(f.parent || '').toLowerCase();
    default: return String(f.name || '').toLowerCase();
  }
}

// Stable sort of the view by the header key; texts compare by UTF-16 units.
function sortView() {
  if (!sortKey) return;
  view.sort((a, b) => {
    const x = sortKeyOf(a);
    const y = sortKeyOf(b);
    return (x < y ? -1 : x > y ? 1 : 0) * sortDir;
  });
}

function methodTag(f) {
  if (f.method === 'carve') return '签名·' + (f.signature || '');
  if (f.method === 'mft-empty') return '已清空';
  return 'MFT';
}

// The table's columns have fixed widths and a long text ends in an ellipsis;
// its cell's tooltip holds the whole text (and a cleared row's note, which the
// cell's own tooltip would otherwise hide).
function rowHtml(f) {
  const cleared = f.method === 'mft-empty';
  const tip = v => ' title="' + escapeHtml(String(v || '') + (cleared ? '\n' + EMPTY_ROW_TITLE : '')) + '"';
  return '<tr' + (cleared ? ' title="' + escapeHtml(EMPTY_ROW_TITLE) + '"' : '') + '>' +
    '<td><input type="checkbox" data-i="' + Number(f._i) + '"' + (f.selected ? ' checked' : '') + '></td>' +
    '<td' + tip(f.name) + '>' + escapeHtml(f.name) + '</td>' +
    '<td class="hint"' + tip(f.parent) + '>' + escapeHtml(f.parent) + '</td>' +
    '<td>' + escapeHtml(fmt(f.size)) + '</td>' +
    '<td class="hint">' + (f.modified ? escapeHtml(f.modified) : '—') + '</td>' +
    '<td><span class="tag' + (cleared ? ' carve' : '') + '">' + escapeHtml(methodTag(f)) + '</span></td>' +
    '<td class="hint"' + tip(f.volume) + '>' + escapeHtml(f.volume) + '</td>' +
    '</tr>';
}

function render() {
  const total = view.length;
  const pages = Math.max(1, Math.ceil(total / pageSize));
  if (page > pages) page = pages;
  const start = (page - 1) * pageSize;
  $('rows').innerHTML = view.slice(start, start + pageSize).map(rowHtml).join('');
  const empty = $('empty');
  if (total) {
    show(empty, false);
  } else {
    empty.textContent = files.length ? NO_MATCH_TEXT : EMPTY_HINT;
    show(empty, true);
  }
  $('page-info').textContent = '第 ' + page + ' / ' + pages + ' 页';
  $('view-count').textContent = '筛选结果 ' + total + ' 条 / 本次返回 ' + files.length + ' 条';
  $('btn-prev').disabled = page <= 1;
  $('btn-next').disabled = page >= pages;
  $('s-found').textContent = files.length;
  const n = files.filter(f => f.selected).length;
  const recover = $('btn-recover');
  recover.disabled = n === 0;
  recover.textContent = n ? '恢复所选 (' + n + ')' : '恢复所选';
}

function applyFilter() {
  view = files.filter(compileFilter(currentFilter()));
  sortView();
  page = 1;
  render();
}

function clearFilter() {
  for (const id of ['f-name', 'f-ext', 'f-min', 'f-max', 'f-parent']) $(id).value = '';
  $('f-method').value = 'all';
  $('f-recoverable').checked = false;
  sortKey = '';
  sortDir = 1;
  view = files.slice();
  page = 1;
  render();
}

function sortBy(key) {
  sortDir = key === sortKey ? -sortDir : 1;
  sortKey = key;
  sortView();
  page = 1;
  render();
}

function selectView() {
  let count = 0;
  for (const f of view) {
    if (f.method !== 'mft-empty') { f.selected = true; count++; }
  }
  render();
  toast('已选中当前筛选结果中的 ' + count + ' 个文件');
}

function selectNone() {
  for (const f of files) f.selected = false;
  render();
}

function onRowTick(e) {
  const box = e.target;
  if (!(box instanceof HTMLInputElement) || box.type !== 'checkbox' || box.dataset.i === undefined) return;
  const f = files[Number(box.dataset.i)];
  if (!f) return;
  f.selected = box.checked;
  render();
}

// ---- preview and recovery ----------------------------------------------------

// Bytes to Base64 in pieces: one fromCharCode call over 32 KB overflows the
// call stack in some web views.
function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    binary += String.fromCharCode.apply(null, bytes.slice(i, i + 8192));
  }
  return btoa(binary);
}

async function previewFile() {
  const f = files.find(x => x.selected);
  if (!f) {
    toast('请先勾选一个文件');
    return;
  }
  const picture = /\.(png|jpg|gif|bmp)$/i.exec(String(f.name || ''));
  const size = Number(f.size);
  const whole = Number.isFinite(size) && size >= 0 ? size : PICTURE_PREVIEW_MAX;
  const max = picture ? Math.min(whole, PICTURE_PREVIEW_MAX) : PREVIEW_MAX;
  try {
    const bytes = await invoke('preview_file', { path: source, file: f, max: max });
    const body = $('pv-body');
    body.textContent = '';
    $('pv-hint').textContent = picture && whole > PICTURE_PREVIEW_MAX ? PICTURE_CUT_HINT : PREVIEW_HINT;
    if (picture) {
      const img = document.createElement('img');
      img.src = 'data:image/' + picture[1].toLowerCase() + ';base64,' + bytesToBase64(bytes);
      body.appendChild(img);
    } else {
      body.textContent = new TextDecoder('utf-8').decode(new Uint8Array(bytes));
    }
    $('pv-title').textContent = '预览 · ' + f.name;
    $('modal-preview').classList.add('on');
  } catch (e) {
    toast('预览失败：' + reasonText(e));
  }
}

function closePreview() {
  $('modal-preview').classList.remove('on');
  $('pv-body').textContent = '';
}

// The files not written, counted from the report's structure: `checks` holds
// one entry per file and `errors` one per file not written. A cleared file is
// never written, so each "cleared" check has its error; the other errors are
// failed writes, whose checks are "unknown" with the failure as their detail.
function notWritten(checks, errors) {
  const cleared = checks.filter(c => c.status === 'cleared').length;
  return { cleared: cleared, failed: errors.length - cleared };
}

function showChecks(r) {
  const checks = Array.isArray(r.checks) ? r.checks : [];
  const errors = Array.isArray(r.errors) ? r.errors : [];
  const lost = notWritten(checks, errors);
  // A failed write is counted once, as a failed write, not among the
  // "unknown" checks.
  const count = s => checks.filter(c => c.status === s).length - (s === 'unknown' ? lost.failed : 0);
  const box = $('verify-summary');
  box.className = 'verify' + (count('suspect') + errors.length > 0 ? ' bad' : '');
  let html = '<b>内容校验：</b>' + count('ok') + ' 个文件头正确 · ' + count('suspect') + ' 个疑似被覆盖 · ' +
    count('unknown') + ' 个无法判定 · ' + lost.cleared + ' 个簇已清零';
  if (lost.failed) html += ' · ' + lost.failed + ' 个写入失败';
  html += '<div class="hint">「文件头正确」表示读取位置无误；「疑似被覆盖」表示这些簇上已经不是原文件内容，属物理覆盖，软件无法还原。可先勾选单个文件点「预览」确认。</div>';
  // Every file not written has its check here, with the reason as its detail.
  const items = checks.filter(c => c.status !== 'ok').slice(0, 20)
    .map(c => '<li>' + escapeHtml(c.name) + ' — ' + escapeHtml(c.detail) + '</li>');
  if (items.length) html += '<ul>' + items.join('') + '</ul>';
  box.innerHTML = html;
  show(box, true);
  // The box lies under the table, below the window's edge: the user is
  // brought to it rather than left with a toast that is gone in 3 s. In the
  // middle, the toast at the window's foot does not cover it.
  box.scrollIntoView({ block: 'center' });
  return lost;
}

async function recoverSelected() {
  const chosen = files.filter(f => f.selected);
  if (chosen.length === 0) return;
  try {
    const target = await invoke(DIALOG_OPEN, { options: { title: '选择恢复目录（不要选源盘）', directory: true, multiple: false } });
    if (target === null || target === undefined) return;
    const r = await invoke('recover_files', { path: source, files: chosen, target: target });
    const lost = showChecks(r);
    let text = '已恢复 ' + r.written + ' 个文件 / ' + fmt(r.bytes);
    if (lost.cleared) text += '；' + lost.cleared + ' 个簇已清零';
    if (lost.failed) text += '；' + lost.failed + ' 个写入失败';
    toast(text);
  } catch (e) {
    toast('恢复失败：' + reasonText(e));
  }
}

// ---- ads panel ---------------------------------------------------------------

const AD_TTL = 24 * 60 * 60 * 1000;
const AD_PRODUCT = 'kestrilo';
let ADS_TIER_LOADED = null;

function adSafeUrl(url) {
  return typeof url === 'string' && url.slice(0, 8).toLowerCase() === 'https://';
}

async function adBase() {
  const base = String(await invoke('activation_server'));
  return base.endsWith('/') ? base.slice(0, -1) : base;
}

async function adEvent(id, type) {
  try {
    const base = await adBase();
    await fetch(base + '/v1/ads/events', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ ad_id: id, type: type }),
    });
  } catch (e) {
    // Events are best effort.
  }
}

function renderAds(list) {
  const slot = $('footer-ad');
  const ads = Array.isArray(list) ? list : [];
  const ad = ads.find(a => a && a.slot_key === 'footer_text' && adSafeUrl(a.target_url));
  if (!ad) {
    slot.textContent = '';
    show(slot, false);
    return;
  }
  slot.innerHTML = '<a href="#">' + escapeHtml(ad.title || '了解更多') + '</a> 广告';
  slot.querySelector('a').addEventListener('click', e => {
    e.preventDefault();
    adEvent(ad.id, 'click');
    invoke('open_ad', { url: ad.target_url }).catch(err => toast('打开广告失败：' + String(err)));
  });
  show(slot, true);
  adEvent(ad.id, 'impression');
}

async function fetchAds(tier) {
  try {
    const base = await adBase();
    const response = await fetch(base + '/v1/ads?product_id=' + AD_PRODUCT + '&tier=' + encodeURIComponent(tier));
    const answer = await response.json();
    if (answer && typeof answer === 'object' && answer.ok && Array.isArray(answer.ads)) {
      renderAds(answer.ads);
      await invoke('save_ads_cache', { productId: AD_PRODUCT, tier: tier, adsList: answer.ads });
    }
  } catch (e) {
    // Offline or a bad answer: the cached ad (or none) stays.
  }
}

async function loadAds() {
  const tier = 'pro';
  if (ADS_TIER_LOADED === tier) return;
  ADS_TIER_LOADED = tier;
  try {
    const cache = await invoke('load_ads_cache');
    if (cache && cache.product_id === AD_PRODUCT && cache.tier === tier && Array.isArray(cache.ads) &&
        Date.now() - (cache.fetched_at_ms || 0) < AD_TTL) {
      renderAds(cache.ads);
    }
  } catch (e) {
    // No cache: only the fetch can draw.
  }
  await fetchAds(tier);
}

// ---- start-up ----------------------------------------------------------------

$('btn-browse').addEventListener('click', browseImage);
$('btn-scan').addEventListener('click', () => runScan(false));
$('btn-rescan').addEventListener('click', () => runScan(true));
$('btn-stop').addEventListener('click', stopScan);
$('btn-apply').addEventListener('click', applyFilter);
$('btn-clear').addEventListener('click', clearFilter);
for (const id of ['f-name', 'f-ext', 'f-parent']) {
  $(id).addEventListener('keydown', e => { if (e.key === 'Enter') applyFilter(); });
}
for (const th of document.querySelectorAll('th[data-k]')) {
  th.addEventListener('click', () => sortBy(th.dataset.k));
}
$('rows').addEventListener('change', onRowTick);
$('btn-all').addEventListener('click', selectView);
$('btn-none').addEventListener('click', selectNone);
$('btn-prev').addEventListener('click', () => { if (page > 1) { page--; render(); } });
$('btn-next').addEventListener('click', () => { page++; render(); });
$('page-size').addEventListener('change', () => { pageSize = Number($('page-size').value); page = 1; render(); });
$('btn-preview').addEventListener('click', previewFile);
$('btn-recover').addEventListener('click', recoverSelected);
$('btn-pv-close').addEventListener('click', closePreview);
$('btn-pv-close-x').addEventListener('click', closePreview);
$('modal-preview').addEventListener('click', e => { if (e.target === e.currentTarget) closePreview(); });
document.addEventListener('keydown', e => {
  if (e.key === 'Escape' && $('modal-preview').classList.contains('on')) closePreview();
});
listenProgress();
loadAds();
loadVolumes();
