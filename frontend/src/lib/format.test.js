import { describe, expect, test } from 'vitest';
import {
  changeColor, costText, fixed2, parseCost, parseQuantity, parseSetting, signed2,
  FALL_COLOR, RISE_COLOR,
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
    [-0.001, '-0.00', FALL_COLOR],
    [0, '+0.00', 'var(--text-primary)'],
    [-0, '+0.00', 'var(--text-primary)'],
    [0.004, '+0.00', RISE_COLOR],
    [12.345, '+12.35', RISE_COLOR],
    [-3.5, '-3.50', FALL_COLOR],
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
