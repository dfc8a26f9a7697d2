import { expect, test } from 'vitest';
import { checkSettingText, NUMBER_SETTINGS } from './settings.js';

const [minutes, seconds] = NUMBER_SETTINGS;

test.each([
  // field, text, result: empty and 0 fall back to the default, as they always did
  [minutes, '', { value: 5 }],
  [minutes, '0', { value: 5 }],
  [minutes, '15', { value: 15 }],
  [minutes, '1', { value: 1 }],
  [minutes, '60', { value: 60 }],
  [minutes, '12.7', { value: 12 }],
  [minutes, '515', { error: '请输入 1–60 分钟之间的整数' }],
  [minutes, '-3', { error: '请输入 1–60 分钟之间的整数' }],
  [seconds, '', { value: 30 }],
  [seconds, '10', { value: 10 }],
  [seconds, '300', { value: 300 }],
  [seconds, '9', { error: '请输入 10–300 秒之间的整数' }],
  [seconds, '3060', { error: '请输入 10–300 秒之间的整数' }],
])('%o %s', (field, text, result) => {
  expect(checkSettingText(text, field)).toEqual(result);
});
