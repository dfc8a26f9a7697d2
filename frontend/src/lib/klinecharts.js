// The chart library, re-exported from a module of our own so that the dynamic import of it
// becomes one chunk with a readable name, loaded when the stock's page first opens.
export { init, dispose } from 'klinecharts';
