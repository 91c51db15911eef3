'use strict';

// The page's modules and the tests that drive them: the recommended rules and a few that keep the
// page's code in one style.
const js = require('@eslint/js');

const browser = Object.fromEntries([
  'window', 'document', 'location', 'console', 'requestAnimationFrame', 'setTimeout', 'clearTimeout', 'matchMedia',
  'getComputedStyle', 'ResizeObserver', 'Event', 'Intl',
].map((n) => [n, 'readonly']));

const node = Object.fromEntries([
  'window', 'document', 'location', 'requestAnimationFrame', 'getComputedStyle', 'Element', 'Event', 'MutationObserver',
  'performance',
  'require', 'module', '__dirname', 'process', 'console', 'setTimeout', 'clearTimeout', 'URL', 'URLSearchParams',
].map((n) => [n, 'readonly']));

const style = {
  eqeqeq: ['error', 'always'],
  'no-var': 'error',
  'prefer-const': 'error',
  'no-shadow': 'error',
  'no-implicit-globals': 'error',
  'no-unused-vars': ['error', { args: 'none' }],
  curly: ['error', 'multi-line'],
  'no-param-reassign': 'off',
};

module.exports = [
  { ignores: ['node_modules/**'] },
  {
    files: ['**/frontend/*.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2023, sourceType: 'module', globals: browser },
    rules: { ...js.configs.recommended.rules, ...style },
  },
  {
    files: ['tests/page/*.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2023, sourceType: 'commonjs', globals: node },
    rules: { ...js.configs.recommended.rules, ...style },
  },
];
