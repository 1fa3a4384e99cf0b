// Types of quorvel-page-kit: one function per page message key of the
// Quorvel client. Each returns the message it sent and throws a
// QuorvelPageKitError for a value the client could not read.

export type ValueFormat =
  | 'session' | 'on-off' | 'integer' | 'amount' | 'escaped-text' | 'level' | 'grouped-integer'
  | 'webview-uid' | 'page-address' | 'footer-button' | 'product-id' | 'ignored' | 'browser-address';

export interface KeyRow {
  readonly key: string;       // with its colon: "gold:"
  readonly fn: string;        // this module's function: "gold"
  readonly format: ValueFormat;
  readonly example: string;   // a value the client reads as meant
  readonly session: boolean;  // needs the landing page's sess: first
}

/** The client's table of the 24 keys. */
export const KEYS: readonly KeyRow[];

export class QuorvelPageKitError extends TypeError {}

/** Whether the page runs in the client (QuorvelBridge is there). */
export function bridgeAvailable(): boolean;

/** sess: the session key of the game's pages (not empty). */
export function sess(sessionKey: string): string;
/** menu: shows (true, "on") or hides (false, "off") the header and footer. */
export function menu(visible: boolean | 'on' | 'off'): string;
/** bgm: plays music track N; 0 or below stops the music. 32-bit whole number. */
export function bgm(track: number): string;
/** se: plays sound effect N. 32-bit whole number. */
export function se(effect: number): string;
/** gold: the gold in the header; gold(12800) sends gold:12,800. */
export function gold(amount: number): string;
/** footer_news: the news line, escaped with encodeURIComponent. */
export function footerNews(news: string): string;
/** service_p: the service points in the header, with group commas. */
export function serviceP(points: number): string;
/** name: the character's name, escaped. */
export function name(characterName: string): string;
/** job: the character's job, escaped. */
export function job(jobName: string): string;
/** lv: the level (a whole number, 0 or more). */
export function lv(level: number): string;
/** life: 32-bit whole number, sent with group commas. */
export function life(n: number): string;
/** maxlife: 32-bit whole number, sent with group commas. */
export function maxLife(n: number): string;
/** mana: 32-bit whole number, sent with group commas. */
export function mana(n: number): string;
/** maxmana: 32-bit whole number, sent with group commas. */
export function maxMana(n: number): string;
/** reqexp: the experience of the whole level; 32-bit whole number, sent with group commas. */
export function reqExp(n: number): string;
/** nextex: the experience still needed for the next level; 32-bit whole number, sent with group commas. */
export function nextEx(n: number): string;
/** webv_uid: 1 to 128 letters, digits and -._~: */
export function webvUid(id: string): string;
/** url: the address a finished purchase reloads (default: location.href); it must be on the game's hosts. */
export function url(pageAddress?: string): string;
/** button_highlight: lights footer button 1 (my page) to 6 (other). */
export function buttonHighlight(button: 1 | 2 | 3 | 4 | 5 | 6): string;
/** product_id: starts the purchase of a product the shop lists. */
export function productId(id: string): string;
/** p_tracker: read and ignored by the client. */
export function pTracker(n: number): string;
/** support_mail: opens a mail to the support address. */
export function supportMail(): string;
/** gp_review: opens the app's page in the store. */
export function gpReview(): string;
/** open_browser: opens an http or https address in the system's browser. */
export function openBrowser(webAddress: string): string;
