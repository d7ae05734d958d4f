// What the lab page concludes about a bench from its messages: online, idle, stuck; and which typed
// faults it refuses before sending them. Run with: node --test tests/lab/page/bench_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bench, byName, faultProblem } from '../../../lab/page/src/bench.js';

function state(overrides) {
  const s = { pump: 0, valve: 0, heater: 0, chiller: 0, level: 0, temperature: 60, paused: false, tick: 0 };
  for (let bit = 0; bit < 8; bit++) s[`d${bit}`] = 0;
  return { ...s, ...overrides };
}

const STUCK_S = 60;
// name, the bench's changes [[ms, state]], its status, when it falls silent (ms; null: never), now (ms),
// expected. A bench repeats its state every 10 s while it is not silent, as benches do.
const cases = [
  ['heating for 61 s without a change', [[0, state({ heater: 1, level: 15 })]], 'online', null, 61000,
    { online: true, idle: false, stuck: true }],
  ['the temperature moves, the controller does not', [[0, state({ heater: 1, level: 15 })],
    [20000, state({ heater: 1, level: 15, temperature: 150 })]], 'online', null, 61000,
    { online: true, idle: false, stuck: true }],
  ['heating for 59 s', [[0, state({ heater: 1, level: 15 })]], 'online', null, 59000,
    { online: true, idle: false, stuck: false }],
  ['an output changed 10 s ago', [[0, state({ heater: 1, level: 15 })], [51000, state({ chiller: 1, level: 15 })]],
    'online', null, 61000, { online: true, idle: false, stuck: false }],
  ['waiting for START: empty, every output off', [[0, state({})]], 'online', null, 600000,
    { online: true, idle: true, stuck: false }],
  ['paused', [[0, state({ heater: 1, level: 15, paused: true })]], 'online', null, 61000,
    { online: true, idle: true, stuck: false }],
  ['its status says offline', [[0, state({ heater: 1, level: 15 })]], 'offline', 0, 61000,
    { online: false, idle: true, stuck: false }],
  ['silent for 26 s although online', [[0, state({ valve: 1 })]], 'online', 0, 26000,
    { online: false, idle: true, stuck: false }],
  ['silent for 9 s', [[0, state({ valve: 1 })]], 'online', 0, 9000, { online: true, idle: false, stuck: false }],
];

for (const [name, changes, status, silentFrom, now, expected] of cases) {
  test(`bench: ${name}`, () => {
    const bench = new Bench('b');
    bench.setStatus('online', 0);
    const end = silentFrom ?? now;
    changes.forEach(([from, s], k) => {
      const until = k + 1 < changes.length ? changes[k + 1][0] : end + 1;
      for (let ms = from; ms < until && ms <= end; ms += 10000) bench.applyState(s, ms);
    });
    bench.setStatus(status, end);
    const seen = { online: bench.isOnline(now), idle: bench.isIdle(now), stuck: bench.isStuck(now, STUCK_S) };
    assert.deepEqual(seen, expected);
  });
}

test('bench: the trend keeps the last ten minutes only', () => {
  const bench = new Bench('b');
  for (let ms = 0; ms <= 20 * 60000; ms += 1000) bench.applyState(state({ level: 1 }), ms);
  assert.equal(bench.history.ms[0], 10 * 60000);
  assert.equal(bench.history.ms.length, bench.history.level.length);
});

test('tiles are in the order a person counts', () => {
  assert.deepEqual(['bench-10', 'bench-2', 'Bench-1', 'a'].sort(byName), ['a', 'Bench-1', 'bench-2', 'bench-10']);
});

const faults = [
  ['d3=stuck0', null],
  ['HEATER=stuckon@30s', null],
  ['d4=intermittent:25%@when:level >= 10', null],
  ['d2=delay:50', null],
  ['', 'type a fault'],
  ['d3', 'a fault is LINE=KIND'],
  ['d9=stuck0', 'no line "d9"'],
  ['d3=broken', 'unknown fault'],
  ['x'.repeat(201) + '=ok', 'at most 200 characters'],
];
for (const [text, told] of faults) {
  test(`fault typed "${text.slice(0, 40)}"`, () => {
    const problem = faultProblem(text);
    if (told === null) assert.equal(problem, null);
    else assert.ok(problem && problem.includes(told), `told ${JSON.stringify(problem)}`);
  });
}

test('bench: a serial line is kept among the events, newest first, and marks nothing on the trend', () => {
  const bench = new Bench('b');
  bench.addEvent({ t: 1.2, tick: 19, kind: 'start' }, 1000);
  bench.addEvent({ t: 16.9, tick: 280, kind: 'serial', text: 'batch done' }, 2000);
  assert.deepEqual(bench.events.map((e) => [e.kind, e.text]), [['serial', 'batch done'], ['start', undefined]]);
  assert.deepEqual(bench.marks.map((m) => m.kind), ['start']);
});
