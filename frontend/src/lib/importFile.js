// The text of a file the user chose to import. Exports and CSV from this program are
// UTF-8; a CSV saved by a spreadsheet program on a Chinese system is often GB18030, so
// that is tried when the bytes are no UTF-8. The byte-order mark is kept: it tells the
// backend the text is a CSV.
export function decodeImportFile(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    // Not UTF-8: try the other encoding below.
  }
  try {
    return new TextDecoder('gb18030', { fatal: true }).decode(bytes);
  } catch {
    throw '导入失败: 文件不是 UTF-8 或 GB18030 编码的文本';
  }
}

// What the import dialog says will happen.
export function importSummary(mode, preview, stored) {
  if (mode === 'replace') {
    const total = preview.imported + preview.skipped;
    return `将删除现有的 ${stored} 只股票，导入 ${total} 只股票`;
  }
  return `将导入 ${preview.imported} 只股票，${preview.skipped} 只已存在将跳过`;
}

// The name an export is offered under: the program and the day, in the computer's own
// calendar ("moravik-2026-12-15.json"), so that exports of different days sort by date.
export function exportName(extension, now = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `moravik-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.${extension}`;
}

// Offers text for download under `name`, as the export buttons do.
export function downloadText(text, name, type) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

// The labels of the fields a CSV column can fill, as the import preview names them.
const FIELD_LABELS = {
  code: '代码',
  name: '名称',
  group_name: '分组',
  cost_price: '成本价',
  quantity: '数量',
  notes: '备注',
};

// What reading the file found besides the rows, one line each: codes rewritten to their
// canonical form, rows without a code (a brokerage's totals line) and, for a CSV, which
// column fills which field. Answers of an older backend lack these keys and give none.
export function importFindings(preview) {
  const lines = [];
  if (preview.codes_rewritten > 0) {
    lines.push(`${preview.codes_rewritten} 个股票代码将改写为标准形式（如 600519 → sh600519）`);
  }
  if (preview.rows_without_code > 0) {
    lines.push(`跳过 ${preview.rows_without_code} 行没有股票代码的行（如合计行）`);
  }
  const columns = preview.columns ?? [];
  if (columns.length > 0) {
    const mapped = columns.map(({ field, header }) => {
      const label = FIELD_LABELS[field] ?? field;
      return header.trim() === label ? label : `${header} → ${label}`;
    });
    lines.push(`识别的列: ${mapped.join('、')}`);
  }
  return lines;
}
