// A password the set-up screen warns about but allows: shorter than 8 characters, or one
// character repeated. Characters, not UTF-16 units: "密码" is two.
export function weakPassword(password) {
  const chars = [...String(password ?? '')];
  if (chars.length === 0) return false;
  return chars.length < 8 || chars.every((c) => c === chars[0]);
}
