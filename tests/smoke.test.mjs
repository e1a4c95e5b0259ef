import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';

test('the program was built', () => {
  assert.ok(process.env.VORQ_BIN && existsSync(process.env.VORQ_BIN), 'VORQ_BIN names the built program');
});
