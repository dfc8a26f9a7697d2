import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

// The page's own code: modern modules with JSX for Preact, run in a browser (its tests and
// configuration in Node); the rules of hooks hold for Preact's hooks as for React's.
export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  {
    files: ['**/*.{js,jsx}'],
    plugins: { 'react-hooks': reactHooks },
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
      globals: globals.browser,
    },
    // The two classic rules of hooks. The plugin's other rules check code for the React
    // compiler, which Preact has not: they forbid the refs that hold the latest callback.
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
      eqeqeq: ['error', 'always'],
      'no-var': 'error',
      'prefer-const': 'error',
    },
  },
  {
    files: ['vite.config.js', 'eslint.config.js', '**/*.test.js'],
    languageOptions: { globals: globals.node },
  },
];
