import { useLayoutEffect, useRef } from 'preact/hooks';

// A number field whose value is the number the form holds, not the text. After the
// first render the text is only rewritten when it does not already stand for that
// number (loosely compared), so "1." or "1.50" can be typed and an emptied cost field
// stays empty while holding 0, while "0" in a field whose fallback is 5 turns into 5.
export function NumberField({ value, onText, ...rest }) {
  const ref = useRef(null);
  const shown = useRef(false);
  useLayoutEffect(() => {
    const input = ref.current;
    // eslint-disable-next-line eqeqeq
    if (!shown.current || value != input.value) input.value = String(value);
    shown.current = true;
  });
  return <input ref={ref} type="number" onInput={(e) => onText(e.currentTarget.value)} {...rest} />;
}
