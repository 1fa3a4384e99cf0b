// quorvel-page-kit: one function per page message key of the Quorvel client.
//
// Each function checks its argument, writes the message as the client reads
// it ("gold:12,800", escaped text for footer_news:, ...) and sends it through
// the bridge the client gives every page, QuorvelBridge.send. A value the
// client could not read throws a QuorvelPageKitError, so the mistake shows
// in the page's console where it was made. In a plain browser (no bridge)
// nothing is sent and one console line says so.
//
//   import * as quorvel from './quorvel-page-kit.js';
//   quorvel.sess(sessionKey);
//   quorvel.gold(12800);           // sends gold:12,800
//   quorvel.footerNews('お知らせ');  // sends footer_news:%E3%81%8A...
//
// Every function returns the message it sent (or would have sent).

// The client's table of the 24 keys (src/pagehost/MessageKeys.h): the
// client's tests fail when this copy differs from it.
// BEGIN KEY TABLE
export const KEYS = Object.freeze([
  {"key": "sess:", "fn": "sess", "format": "session", "example": "3f9c2a7e51d04b8c", "session": false},
  {"key": "menu:", "fn": "menu", "format": "on-off", "example": "on", "session": false},
  {"key": "bgm:", "fn": "bgm", "format": "integer", "example": "3", "session": false},
  {"key": "se:", "fn": "se", "format": "integer", "example": "2", "session": false},
  {"key": "gold:", "fn": "gold", "format": "amount", "example": "12,800", "session": false},
  {"key": "footer_news:", "fn": "footerNews", "format": "escaped-text", "example": "%E3%81%8A%E7%9F%A5%E3%82%89%E3%81%9B", "session": false},
  {"key": "service_p:", "fn": "serviceP", "format": "amount", "example": "1,500", "session": false},
  {"key": "name:", "fn": "name", "format": "escaped-text", "example": "%E5%8B%87%E8%80%85", "session": false},
  {"key": "job:", "fn": "job", "format": "escaped-text", "example": "Knight", "session": false},
  {"key": "lv:", "fn": "lv", "format": "level", "example": "12", "session": false},
  {"key": "life:", "fn": "life", "format": "grouped-integer", "example": "1,234", "session": false},
  {"key": "maxlife:", "fn": "maxLife", "format": "grouped-integer", "example": "2,000", "session": false},
  {"key": "mana:", "fn": "mana", "format": "grouped-integer", "example": "300", "session": false},
  {"key": "maxmana:", "fn": "maxMana", "format": "grouped-integer", "example": "500", "session": false},
  {"key": "reqexp:", "fn": "reqExp", "format": "grouped-integer", "example": "10,000", "session": false},
  {"key": "nextex:", "fn": "nextEx", "format": "grouped-integer", "example": "4,000", "session": false},
  {"key": "webv_uid:", "fn": "webvUid", "format": "webview-uid", "example": "0123456789abcdef0123456789abcdef", "session": false},
  {"key": "url:", "fn": "url", "format": "page-address", "example": "http://127.0.0.1:8181/shop_linklist.php", "session": true},
  {"key": "button_highlight:", "fn": "buttonHighlight", "format": "footer-button", "example": "5", "session": false},
  {"key": "product_id:", "fn": "productId", "format": "product-id", "example": "quorvel.sp.500", "session": true},
  {"key": "p_tracker:", "fn": "pTracker", "format": "integer", "example": "1", "session": false},
  {"key": "support_mail:", "fn": "supportMail", "format": "ignored", "example": "", "session": false},
  {"key": "gp_review:", "fn": "gpReview", "format": "ignored", "example": "", "session": false},
  {"key": "open_browser:", "fn": "openBrowser", "format": "browser-address", "example": "https://quorvel.example/news", "session": false}
].map(Object.freeze));
// END KEY TABLE

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;

export class QuorvelPageKitError extends TypeError {
  constructor(message) {
    super('quorvel-page-kit: ' + message);
    this.name = 'QuorvelPageKitError';
  }
}

function shown(value) {
  if (typeof value === 'string') return JSON.stringify(value.length > 60 ? value.slice(0, 60) + '...' : value);
  if (typeof value === 'bigint') return value + 'n';
  try {
    return String(value);
  } catch (e) {
    return typeof value;
  }
}

function fail(call, needs, value) {
  throw new QuorvelPageKitError(call + ' needs ' + needs + ', not ' + shown(value));
}

let warned = false;

// Whether the page runs in the client (the bridge is there).
export function bridgeAvailable() {
  const bridge = typeof globalThis !== 'undefined' ? globalThis.QuorvelBridge : undefined;
  return !!bridge && typeof bridge.send === 'function';
}

function send(message) {
  if (bridgeAvailable()) {
    globalThis.QuorvelBridge.send(message);
  } else if (!warned) {
    warned = true;
    console.info('quorvel-page-kit: no QuorvelBridge on this page (a plain browser?): messages are not sent, ' +
                 'the first was ' + JSON.stringify(message));
  }
  return message;
}

function integer(call, value, min, max) {
  if (typeof value !== 'number' || !Number.isInteger(value)) fail(call, 'a whole number', value);
  if (value < min || value > max) fail(call, 'a whole number from ' + min + ' to ' + max, value);
  return value;
}

// 12800 -> "12,800", -1234567 -> "-1,234,567".
function grouped(n) {
  const digits = String(Math.abs(n));
  let out = '';
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += ',';
    out += digits[i];
  }
  return (n < 0 ? '-' : '') + out;
}

function text(call, value) {
  if (typeof value !== 'string') fail(call, 'a string', value);
  try {
    return encodeURIComponent(value);
  } catch (e) {
    fail(call, 'text without lone surrogates (it cannot be UTF-8)', value);
  }
}

function address(call, value) {
  if (typeof value !== 'string') fail(call, 'an http or https address (a string)', value);
  let parsed;
  try {
    parsed = new URL(value);
  } catch (e) {
    fail(call, 'a whole http or https address', value);
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') fail(call, 'an http or https address', value);
  return value;
}

const SAFE = Number.MAX_SAFE_INTEGER;

export function sess(sessionKey) {
  if (typeof sessionKey !== 'string' || sessionKey === '') fail('sess(sessionKey)', 'the session key (a non-empty string)', sessionKey);
  return send('sess:' + sessionKey);
}

export function menu(visible) {
  if (visible === true || visible === 'on') return send('menu:on');
  if (visible === false || visible === 'off') return send('menu:off');
  fail('menu(visible)', 'true, false, "on" or "off"', visible);
}

export function bgm(track) { return send('bgm:' + integer('bgm(track)', track, INT32_MIN, INT32_MAX)); }
export function se(effect) { return send('se:' + integer('se(effect)', effect, INT32_MIN, INT32_MAX)); }
export function gold(amount) { return send('gold:' + grouped(integer('gold(amount)', amount, -SAFE, SAFE))); }
export function footerNews(news) { return send('footer_news:' + text('footerNews(news)', news)); }
export function serviceP(points) { return send('service_p:' + grouped(integer('serviceP(points)', points, -SAFE, SAFE))); }
export function name(characterName) { return send('name:' + text('name(characterName)', characterName)); }
export function job(jobName) { return send('job:' + text('job(jobName)', jobName)); }
export function lv(level) { return send('lv:' + integer('lv(level)', level, 0, SAFE)); }
export function life(n) { return send('life:' + grouped(integer('life(n)', n, INT32_MIN, INT32_MAX))); }
export function maxLife(n) { return send('maxlife:' + grouped(integer('maxLife(n)', n, INT32_MIN, INT32_MAX))); }
export function mana(n) { return send('mana:' + grouped(integer('mana(n)', n, INT32_MIN, INT32_MAX))); }
export function maxMana(n) { return send('maxmana:' + grouped(integer('maxMana(n)', n, INT32_MIN, INT32_MAX))); }
export function reqExp(n) { return send('reqexp:' + grouped(integer('reqExp(n)', n, INT32_MIN, INT32_MAX))); }
export function nextEx(n) { return send('nextex:' + grouped(integer('nextEx(n)', n, INT32_MIN, INT32_MAX))); }

export function webvUid(id) {
  if (typeof id !== 'string' || id === '')
    fail('webvUid(id)', 'a string that is not empty', id);
  return send('webv_uid:' + id);
}

// The address a finished purchase reloads: this page's own by default.
export function url(pageAddress) {
  if (pageAddress === undefined && typeof location !== 'undefined') pageAddress = location.href;
  return send('url:' + address('url(pageAddress)', pageAddress));
}

export function buttonHighlight(button) {
  return send('button_highlight:' + integer('buttonHighlight(button)', button, 1, 6));
}

export function productId(id) {
  if (typeof id !== 'string' || !/^[\x21-\x7e]+$/.test(id))
    fail('productId(id)', 'a product id the shop lists (a non-empty string without spaces)', id);
  return send('product_id:' + id);
}

export function pTracker(n) { return send('p_tracker:' + integer('pTracker(n)', n, INT32_MIN, INT32_MAX)); }
export function supportMail() { return send('support_mail:'); }
export function gpReview() { return send('gp_review:'); }
export function openBrowser(webAddress) { return send('open_browser:' + address('openBrowser(webAddress)', webAddress)); }
