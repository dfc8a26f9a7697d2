import { describe, expect, test } from 'vitest';
import { checkEntry, groupChoices } from './entry.js';

const stocks = [
  { id: 'a', code: 'sh600519', name: '贵州茅台', group_name: '自选' },
  { id: 'b', code: 'sz000001', name: '平安银行', group_name: '银行' },
  { id: 'c', code: '600036', name: '招商银行', group_name: '银行' }, // stored before codes were checked
];

describe('checkEntry', () => {
  test.each([
    // form, entry being edited, what comes out: the stored code and group, or the refusal
    [{ code: '600519', name: '茅台', group_name: '重仓' }, null, ['sh600519', '重仓']],
    [{ code: ' 600519.SH ', name: '茅台', group_name: ' 长线 ' }, null, ['sh600519', '长线']],
    [{ code: '600519', name: '茅台', group_name: '' }, null, '该分组已有此股票'], // empty group is 自选
    [{ code: 'SH600519', name: '茅台', group_name: '自选' }, null, '该分组已有此股票'],
    [{ code: '000001', name: '平安', group_name: '自选' }, null, ['sz000001', '自选']], // another group
    [{ code: '000001', name: '平安', group_name: '银行' }, null, '该分组已有此股票'],
    [{ code: '600519', name: '', group_name: '自选' }, null, '请输入股票代码和名称'],
    [{ name: '茅台' }, null, '请输入股票代码和名称'],
    [{ code: '1234', name: '茅台' }, null, '股票代码格式不正确'],
    [{ code: 'abcdef', name: '茅台' }, null, '股票代码格式不正确'],
    [{ code: '700.HK', name: '腾讯' }, null, ['hk00700', '自选']],
    [{ code: 'brk.b', name: '伯克希尔' }, null, ['gb_brk$b', '自选']],
    // editing: an entry keeps its own code and group, even a code we cannot place
    [{ code: 'sh600519', name: '茅台', group_name: '自选' }, 'a', ['sh600519', '自选']],
    [{ code: '000001', name: '平安', group_name: '自选' }, 'a', ['sz000001', '自选']],
    [{ code: 'sh600519', name: '平安', group_name: '自选' }, 'b', '该分组已有此股票'],
    [{ code: '600036', name: '招商银行', group_name: '银行' }, 'c', ['sh600036', '银行']],
    [{ code: 'xx00700', name: '腾讯', group_name: '银行' }, 'c', '股票代码格式不正确'],
  ])('%j editing %s', (form, editingId, expected) => {
    const editing = stocks.find((s) => s.id === editingId) ?? null;
    const result = checkEntry(form, stocks, editing);
    if (typeof expected === 'string') expect(result.error).toBe(expected);
    else expect([result.entry.code, result.entry.group_name]).toEqual(expected);
  });

  test('an entry whose stored code is not one we can place can still be edited', () => {
    const old = { id: 'd', code: 'xx00700', name: '腾讯', group_name: '港股' };
    const result = checkEntry({ code: 'xx00700', name: '腾讯控股', group_name: '港股', notes: '' }, [old], old);
    expect(result.entry).toEqual({ code: 'xx00700', name: '腾讯控股', group_name: '港股', notes: '' });
  });
});

test('group choices: groups in use first, then the presets', () => {
  expect(groupChoices(stocks)).toEqual(['自选', '银行', '重仓', '观察', '长线', '短线']);
  // The page's groups lead, in their order, an empty one included.
  expect(groupChoices(stocks, ['长线', '银行', '新组'])).toEqual(['长线', '银行', '新组', '自选', '重仓', '观察', '短线']);
});
