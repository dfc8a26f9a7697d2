import { expect, it } from 'vitest';
import { weakPassword } from './password.js';

it.each([
  ['', false],
  ['abc', true],
  ['1234567', true],
  ['12345678', false],
  ['aaaaaaaaaaaa', true],
  ['密码密码密码密码', false],
  ['😀😀😀😀😀😀😀😀', true],
  ['😀😀😀😀', true],
  ['correct horse 42', false],
])('%j weak: %s', (password, weak) => expect(weakPassword(password)).toBe(weak));
