import { describe, expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { decodeImportFile, exportName, importFindings, importSummary } from './importFile.js';

const bytes = (...values) => new Uint8Array(values);

describe('decodeImportFile', () => {
  test('UTF-8 keeps its byte-order mark', () => {
    const text = decodeImportFile(new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('代码,名称')]));
    expect(text).toBe('\uFEFF代码,名称');
  });

  test('GB18030 from a spreadsheet program is read as such', () => {
    // "代码" in GB18030.
    expect(decodeImportFile(bytes(0xb4, 0xfa, 0xc2, 0xeb))).toBe('代码');
  });

  test('a brokerage position list saved in GBK', () => {
    const file = readFileSync(new URL('../../../tests/data/positions_brokerage_gbk.csv', import.meta.url));
    const text = decodeImportFile(new Uint8Array(file));
    expect(text.split('\r\n')[0]).toMatch(/^证券代码,证券名称,股票余额,/);
    expect(text).toContain('合计');
  });

  test('bytes of neither encoding are refused', () => {
    expect(() => decodeImportFile(bytes(0x81, 0x30, 0xff))).toThrow('导入失败: 文件不是 UTF-8 或 GB18030 编码的文本');
  });
});

describe('importSummary', () => {
  test.each([
    ['merge', { imported: 12, skipped: 3 }, 40, '将导入 12 只股票，3 只已存在将跳过'],
    ['replace', { imported: 12, skipped: 3 }, 40, '将删除现有的 40 只股票，导入 15 只股票'],
    ['merge', { imported: 0, skipped: 0 }, 0, '将导入 0 只股票，0 只已存在将跳过'],
  ])('%s %o over %i stored', (mode, preview, stored, text) => {
    expect(importSummary(mode, preview, stored)).toBe(text);
  });
});

describe('importFindings', () => {
  test('codes rewritten, totals lines skipped and the columns found', () => {
    const preview = {
      imported: 3,
      skipped: 0,
      codes_rewritten: 3,
      rows_without_code: 1,
      columns: [
        { field: 'code', header: '证券代码' },
        { field: 'name', header: '名称' },
        { field: 'quantity', header: '股票余额' },
      ],
    };
    expect(importFindings(preview)).toEqual([
      '3 个股票代码将改写为标准形式（如 600519 → sh600519）',
      '跳过 1 行没有股票代码的行（如合计行）',
      '识别的列: 证券代码 → 代码、名称、股票余额 → 数量',
    ]);
  });

  test('a JSON export has nothing to add', () => {
    expect(importFindings({ imported: 1, skipped: 0, codes_rewritten: 0, rows_without_code: 0, columns: [] })).toEqual([]);
    expect(importFindings({ imported: 1, skipped: 0 })).toEqual([]);
  });
});

test("an export is named by the computer's own calendar day", () => {
  expect(exportName('json', new Date(2026, 11, 15, 23, 59))).toBe('moravik-2026-12-15.json');
  expect(exportName('csv', new Date(2027, 0, 5, 0, 0))).toBe('moravik-2027-01-05.csv');
});
