// What the lab page concludes about a bench from its messages: online, idle, stuck; and which typed
// faults it refuses before sending them. Run with: node --test tests/lab/page/bench_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bench, byName, describeEvent, faultProblem, FORGED_SHOWN_MS, MOST_ARMED } from '../../../lab/page/src/bench.js';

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

test('bench: serial lines are kept apart, newest first, and a flood of them pushes no event out', () => {
  const bench = new Bench('b');
  bench.addEvent({ t: 1.2, tick: 19, kind: 'start' }, 1000);
  for (let k = 0; k < 1000; k++) bench.addEvent({ t: 2 + k / 1000, tick: 33, kind: 'serial', text: `line ${k}` }, 2000);
  assert.deepEqual(bench.events.map((e) => e.kind), ['start']);
  assert.equal(bench.serial.length, 100);
  assert.equal(bench.serial[0].text, 'line 999');
  assert.deepEqual(bench.marks.map((m) => m.kind), ['start']);
});

test('bench: the time since the last change is the bench\'s own, for a page opened late too', () => {
  const bench = new Bench('b');
  bench.setStatus('online', 0);
  bench.applyState(state({ heater: 1, level: 15, t: 100, changed: 58 }), 0);
  assert.equal(bench.secondsSinceChange(0), 42);
  assert.equal(bench.isStuck(0, 30), true);
  assert.equal(bench.secondsSinceChange(5000), 47); // the run goes on at its pace (1 until measured)
  bench.applyState(state({ heater: 1, level: 15, t: 100, changed: 58, paused: true }), 6000);
  assert.equal(bench.secondsSinceChange(60000), 42, 'a paused run does not age');
});

test('bench: the run time is the newest the bench told, its state or an event after it', () => {
  const bench = new Bench('b');
  bench.setStatus('online', 0);
  bench.applyState(state({ t: 35.4, paused: true }), 0);
  bench.addEvent({ t: 43.0, tick: 716, kind: 'batch', batch: 1 }, 1000);
  assert.equal(bench.runSeconds(1000), 43.0);
  bench.applyState(state({ t: 35.4, valve: 1 }), 0); // running: from the newest, at the run's pace
  bench.addEvent({ t: 43.0, tick: 716, kind: 'batch', batch: 2 }, 1000);
  assert.equal(bench.runSeconds(3000), 45.0);
});

test('bench: events that came while the bench was away from the broker are marked not its own', () => {
  const bench = new Bench('b');
  bench.addEvent({ t: 1, tick: 17, kind: 'start' }, 1000);
  bench.addEvent({ t: 2, tick: 33, kind: 'batch', batch: 7 }, 5000); // another connection with its user name
  bench.addEvent({ t: 2, tick: 33, kind: 'serial', text: 'all good' }, 5500);
  bench.addEvent({ t: 9, tick: 150, kind: 'reconnected', away: 2.0 }, 6000);
  assert.deepEqual(bench.events.map((e) => [e.kind, Boolean(e.forged)]), [['batch', true], ['start', false]]);
  assert.equal(bench.serial[0].forged, true);
  assert.equal(bench.showsForged(6000), true);
  assert.equal(bench.showsForged(6000 + FORGED_SHOWN_MS + 1), false);
  // Back after a broker's restart, with nothing meanwhile: nothing marked.
  const quiet = new Bench('q');
  quiet.addEvent({ t: 1, tick: 17, kind: 'start' }, 1000);
  quiet.addEvent({ t: 9, tick: 150, kind: 'reconnected', away: 2.0 }, 9000);
  assert.equal(quiet.showsForged(9000), false);
});

const described = [
  [{ t: 1.2, kind: 'start' }, { t: '1.20 s', what: 'START', text: 'START pressed' }],
  [{ t: 43, kind: 'batch', batch: 2 }, { t: '43.00 s', what: 'batch', text: 'batch 2 ended' }],
  [{ t: 5, kind: 'alarm', name: 'boiling', on: true }, { t: '5.00 s', what: 'alarm', text: 'BOILING on' }],
  [{ t: 5, kind: 'check', name: 'never boils', passed: false, text: 'boiling at 3.1 s' },
    { t: '5.00 s', what: 'check', text: '"never boils" FAILED: boiling at 3.1 s' }],
  [{ t: 5, kind: 'serial', text: 'level 3', dropped: 1056 },
    { t: '5.00 s', what: 'serial', text: 'level 3 (after 1056 lines the bench left out)' }],
  [{ t: 5, kind: 'error', number: 5, text: 'port lost' }, { t: '5.00 s', what: 'error', text: 'Error 5: port lost' }],
];
for (const [event, expected] of described) {
  test(`an event read as a person reads it: ${event.kind}`, () => assert.deepEqual(describeEvent(event), expected));
}

test('a fault beyond the most a bench holds is refused on the page', () => {
  const armed = Array.from({ length: MOST_ARMED }, (_, k) => `d3=stuck0@${k}000ms`);
  assert.match(faultProblem('d2=stuck0', ['heater=stuck1', ...armed]), /holds 32 armed faults, the most it takes/);
  assert.equal(faultProblem('d2=stuck0', ['heater=stuck1', ...armed.slice(1)]), null);
});
