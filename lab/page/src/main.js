// The lab page: signs in to the lab's broker over MQTT on WebSockets and shows every bench live.
// The credentials live only in this page's memory: nothing is stored, and a reload asks again.
import mqtt from 'mqtt';
import { Bench } from './bench.js';
import { TileWall } from './tiles.js';
import { Detail } from './detail.js';
import { sealCommand } from './seal.js';

const ROOT = 'pasteurizer/';
// The user the lab's ACL gives every topic (lab/pasteurizer.acl); anyone else is shown no controls, and the
// broker refuses their commands anyway.
const INSTRUCTOR = 'instructor';

const params = new URLSearchParams(location.search);
const stuckSeconds = Math.max(1, Number(params.get('stuck')) || 120);

const $ = (id) => document.getElementById(id);
const benches = new Map();
const dirty = new Set();
let client = null;
let instructor = false;
let frameAsked = false;

function defaultBrokerUrl() {
  if (params.get('broker')) return params.get('broker');
  if (location.protocol === 'https:') return `wss://${location.host}/`;
  if (location.protocol === 'http:') return `ws://${location.host}/`;
  return 'ws://localhost:8080/';
}

function bench(name) {
  let b = benches.get(name);
  if (!b) {
    b = new Bench(name);
    benches.set(name, b);
  }
  return b;
}

const wall = new TileWall($('tiles'), (name) => detail.open(benches.get(name)));
const detail = new Detail($('detail'), {
  send: (name, action) => publish(`${ROOT}${name}/command`, { action }),
  fault: (name, fault) => {
    const key = benches.get(name)?.key;
    const sealed = key ? sealCommand(key, { action: 'fault', fault }) : null;
    if (!sealed) return `${name} has not told its key yet (it is offline, or a program older than this page): nothing sent`;
    publishText(`${ROOT}${name}/instructor/command`, sealed);
    return null;
  },
  clearFaults: (name) => publish(`${ROOT}${name}/instructor/command`, { action: 'clear-faults' }),
});

function publish(topic, message) {
  publishText(topic, JSON.stringify(message));
}

function publishText(topic, text) {
  if (!client) return;
  client.publish(topic, text, { qos: 1 }, (err) => {
    if (err) showConnection(`could not send to ${topic}: ${err.message}`, true);
  });
}

function draw(all) {
  const now = Date.now();
  wall.update(benches.values(), dirty, now, stuckSeconds, all);
  if (detail.bench && (all || dirty.has(detail.bench.name))) detail.update(now, false);
  dirty.clear();
  const list = [...benches.values()];
  const online = list.filter((b) => b.isOnline(now)).length;
  const counts = `${online} of ${list.length} benches online`;
  if ($('counts').textContent !== counts) $('counts').textContent = counts;
}

function askFrame() {
  if (frameAsked) return;
  frameAsked = true;
  // A hidden tab gets no animation frames; the timeout keeps the tiles live there too.
  const run = () => {
    if (!frameAsked) return;
    frameAsked = false;
    draw(false);
  };
  requestAnimationFrame(run);
  setTimeout(run, 250);
}

function onMessage(topic, payload) {
  if (!topic.startsWith(ROOT)) return;
  const parts = topic.slice(ROOT.length).split('/');
  const name = parts[0];
  const kind = parts.slice(1).join('/');
  if (!name || !['state', 'status', 'events', 'instructor/faults', 'instructor/key'].includes(kind)) return;
  const text = payload.toString();
  const now = Date.now();
  const b = bench(name);
  try {
    if (kind === 'status') b.setStatus(text.trim(), now);
    else if (kind === 'state') b.applyState(JSON.parse(text), now);
    else if (kind === 'events') b.addEvent(JSON.parse(text), now);
    else if (kind === 'instructor/key') b.key = text.trim();
    else b.setFaults(JSON.parse(text), now);
  } catch (e) {
    console.warn(`lab page: ${topic}: not JSON: ${e.message}`);
    return;
  }
  dirty.add(name);
  askFrame();
}

function showConnection(text, bad) {
  const node = $('connection');
  node.textContent = text;
  node.classList.toggle('bad', Boolean(bad));
}

function signIn(url, username, password) {
  instructor = username === INSTRUCTOR;
  const c = mqtt.connect(url, {
    username,
    password,
    // The lab's broker admits client ids beginning "lab:" (lab/mosquitto.conf); the random part keeps two
    // pages of one user apart and unguessable.
    clientId: `lab:page-${username}-${[...crypto.getRandomValues(new Uint8Array(8))].map((b) => b.toString(16).padStart(2, '0')).join('')}`,
    protocolVersion: 4,
    clean: true,
    keepalive: 30,
    reconnectPeriod: 2000,
    connectTimeout: 10000,
  });
  client = c;
  showConnection(`connecting to ${url} …`);
  let everConnected = false;
  c.on('connect', () => {
    everConnected = true;
    $('signin').hidden = true;
    $('lab').hidden = false;
    $('who').textContent = instructor ? 'instructor' : `viewing as ${username}`;
    document.body.classList.toggle('instructor', instructor);
    detail.setInstructor(instructor);
    showConnection(`connected to ${url}`);
    const topics = [`${ROOT}+/state`, `${ROOT}+/status`, `${ROOT}+/events`];
    if (instructor) topics.push(`${ROOT}+/instructor/faults`, `${ROOT}+/instructor/key`);
    c.subscribe(topics, { qos: 1 }, (err) => {
      if (err) showConnection(`could not subscribe: ${err.message}`, true);
    });
  });
  c.on('message', onMessage);
  c.on('reconnect', () => {
    if (everConnected) {
      showConnection(`connection lost; reconnecting to ${url} …`, true);
      return;
    }
    // Never reached: say so on the form, and let the address be corrected while it keeps trying.
    $('signin-message').textContent = `cannot reach the broker at ${url}; trying again every 2 s`;
    $('signin-button').disabled = false;
  });
  c.on('error', (err) => {
    const text = /Not authorized|Bad username or password/i.test(err.message)
      ? `${url}: the broker refused user "${username}": wrong user name or password`
      : `${url}: ${err.message}`;
    if (!everConnected) {
      c.end(true);
      if (client === c) client = null;
      $('signin-message').textContent = text;
      $('signin-button').disabled = false;
    }
    showConnection(text, true);
  });
}

function signOut() {
  if (client) client.end(true);
  client = null;
  location.reload();
}

$('broker').value = defaultBrokerUrl();
$('user').value = params.get('user') || '';
$('signin-form').addEventListener('submit', (e) => {
  e.preventDefault();
  $('signin-message').textContent = '';
  const url = $('broker').value.trim();
  const user = $('user').value.trim();
  if (!/^wss?:\/\/[^/\s]+/.test(url)) {
    $('signin-message').textContent = `"${url}": the broker is ws://HOST:PORT/ or wss://HOST:PORT/`;
    return;
  }
  if (!user) {
    $('signin-message').textContent = 'a user name is needed (instructor or viewer)';
    return;
  }
  $('signin-button').disabled = true;
  if (client) client.end(true);
  client = null;
  const password = $('password').value;
  $('password').value = '';
  signIn(url, user, password);
});
$('signout').addEventListener('click', signOut);
window.addEventListener('resize', () => detail.resize());
// Seconds since the last change, stuck marks and offline greying move with the clock, not with messages.
setInterval(() => draw(true), 1000);
