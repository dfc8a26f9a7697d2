import { describe, expect, test } from 'vitest';
import {
  changeColor, costText, fixed2, parseCost, parseQuantity, parseSetting, signed2,
  compact, grouped, moveColor, moveText, priceDigits, signedCompact, FALL, RISE,
} from './format.js';

describe('price display', () => {
  test.each([
    [1.005, '1.00'],
    [2.675, '2.67'],
    [0, '0.00'],
    [1234567.891, '1234567.89'],
    [null, '--'],
  ])('fixed2(%s) is %s', (x, text) => expect(fixed2(x)).toBe(text));

  test.each([
    // change, shown text, colour: sign and colour follow the unrounded value
    [-0.001, '-0.00', FALL],
    [0, '+0.00', 'var(--text-primary)'],
    [-0, '+0.00', 'var(--text-primary)'],
    [0.004, '+0.00', RISE],
    [12.345, '+12.35', RISE],
    [-3.5, '-3.50', FALL],
    [null, '--', 'var(--text-primary)'],
  ])('change %s shows %s', (change, text, color) => {
    expect(signed2(change)).toBe(text);
    expect(changeColor(change)).toBe(color);
  });

  test.each([
    [0, '--'],
    [-1, '--'],
    [1.005, '1.00'],
    [12, '12.00'],
  ])('cost %s shows %s', (cost, text) => expect(costText(cost)).toBe(text));
});

describe('number entry', () => {
  test.each([
    ['12.5', 12.5],
    ['.5', 0.5],
    ['abc', 0],
    ['', 0],
    ['-2.25', -2.25],
    ['3abc', 3],
  ])('cost %j reads as %s', (text, value) => expect(parseCost(text)).toBe(value));

  test.each([
    ['12.7', 12],
    ['', 0],
    ['-3', -3],
    ['+7', 7],
    ['x1', 0],
  ])('quantity %j reads as %s', (text, value) => expect(parseQuantity(text)).toBe(value));

  test.each([
    ['0', 5],
    ['', 5],
    ['90', 90],
    ['-4', -4],
  ])('auto-lock %j reads as %s', (text, value) => expect(parseSetting(text, 5)).toBe(value));
});

describe('number forms of the list', () => {
  test.each([
    // value, compact, signedCompact, grouped
    [0, '0.00', '0.00', '0.00'],
    [-0.001, '0.00', '0.00', '0.00'],
    [9999.99, '9999.99', '+9999.99', '9,999.99'],
    [9999.999, '1.00万', '+1.00万', '10,000.00'],
    [171050, '17.11万', '+17.11万', '171,050.00'],
    [-171050, '-17.11万', '-17.11万', '-171,050.00'],
    [99994999, '9999.50万', '+9999.50万', '99,994,999.00'],
    [99999999, '1.00亿', '+1.00亿', '99,999,999.00'],
    [1234500000, '12.35亿', '+12.35亿', '1,234,500,000.00'],
    [-5e12, '-50000.00亿', '-50000.00亿', '-5,000,000,000,000.00'],
    [null, '--', '--', '--'],
  ])('%s reads %s / %s / %s', (x, short, signed, full) => {
    expect(compact(x)).toBe(short);
    expect(signedCompact(x)).toBe(signed);
    expect(grouped(x)).toBe(full);
  });

  test.each([
    // change, digits, suffix, text, colour: no sign and grey when it shows as zero
    [0, 2, '', '0.00', 'var(--text-secondary)'],
    [-0.004, 2, '%', '0.00%', 'var(--text-secondary)'],
    [0.005, 3, '', '+0.005', RISE],
    [-100, 2, '%', '-100.00%', FALL],
    [300, 2, '%', '+300.00%', RISE],
    [Number.NaN, 2, '', '--', 'var(--text-secondary)'],
  ])('move %s (%s digits%s) reads %s', (x, digits, suffix, text, color) => {
    expect(moveText(x, digits, suffix)).toBe(text);
    expect(moveColor(x, digits)).toBe(color);
  });

  test.each([
    ['sh510300', 3],
    ['sz159915', 3],
    ['sz161725', 3],
    ['sh600519', 2],
    ['sz000001', 2],
    ['bj430047', 2],
    ['sh000001', 2],
    ['f_000001', 4],
    ['hk00700', 2],
  ])('%s has %s price digits', (code, digits) => expect(priceDigits(code)).toBe(digits));
});
