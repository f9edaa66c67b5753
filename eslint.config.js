'use strict';
// ESLint for the project's JavaScript: the recommended rules plus the style the code already follows.
const js = require('@eslint/js');
const globals = require('globals');

const nodeScripts = ['bench/color-analysis', 'bench/first-audio', 'bench/http-file-throughput',
  'bench/http-small-answers', 'bench/library-scan', 'bench/playback-cpu', 'scripts/chaos', 'scripts/node-tests'];

module.exports = [
  {
    ignores: ['node_modules/**', 'build*/**', 'engine/audiolib/**'],
  },
  js.configs.recommended,
  {
    files: ['**/*.js', ...nodeScripts],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'commonjs',
      globals: { ...globals.node },
    },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', varsIgnorePattern: '^_', ignoreRestSiblings: true }],
      'no-empty': ['error', { allowEmptyCatch: true }],
      'no-var': 'error',
      'prefer-const': ['error', { destructuring: 'all' }],
      eqeqeq: ['error', 'smart'],
      strict: ['error', 'global'],
      semi: ['error', 'always'],
      quotes: ['error', 'single', { avoidEscape: true, allowTemplateLiterals: true }],
      indent: ['error', 2, { SwitchCase: 1, MemberExpression: 1, ignoredNodes: ['TemplateLiteral *'] }],
      'no-trailing-spaces': 'error',
      'eol-last': 'error',
    },
  },
];
