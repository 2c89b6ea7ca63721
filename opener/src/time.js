// Dates and drand quicknet rounds.
import { QUICKNET } from "./config.js";

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

/**
 * Reads an RFC 3339 date-time (date, "T", time to the second with an
 * optional fraction, "Z" or a ±hh:mm offset); returns unix milliseconds, or
 * null when the text is not one.
 */
export function parseRfc3339(text) {
  const m = typeof text === "string" ? RFC3339.exec(text) : null;
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  const daysInMonth = new Date(Date.UTC(2000, month, 0)).getUTCDate(); // month 1..12 of a leap year
  const leapYear = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth) return null;
  if (month === 2 && day === 29 && !leapYear) return null;
  if (hour > 23 || minute > 59 || second > 60) return null;
  let offsetMinutes = 0;
  if (!m[8]) {
    const [oh, om] = [Number(m[10]), Number(m[11])];
    if (oh > 23 || om > 59) return null;
    offsetMinutes = (m[9] === "-" ? -1 : 1) * (oh * 60 + om);
  }
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, 0);
  const fractionMs = m[7] ? Math.floor(Number(`0${m[7]}`) * 1000) : 0;
  return date.getTime() + fractionMs - offsetMinutes * 60000;
}

/** The round whose 3-second window holds the instant; instants before genesis give round 1. */
export function roundAt(unixMs) {
  const seconds = Math.floor(unixMs / 1000);
  const round = Math.floor((seconds - QUICKNET.genesisSeconds) / QUICKNET.periodSeconds) + 1;
  return Math.max(1, round);
}

/** Unix milliseconds at which the network publishes the round's signature. */
export function roundInstantMs(round) {
  return (QUICKNET.genesisSeconds + (Number(round) - 1) * QUICKNET.periodSeconds) * 1000;
}

/** Whether, by the clock reading `nowMs`, the network has published the round's signature. */
export function roundPublishedBy(round, nowMs) {
  return roundInstantMs(round) <= nowMs;
}

/** "2036-01-01T00:00:00Z" reads "2036-01-01 00:00:00 UTC"; other offsets are kept. */
export function displayDate(iso) {
  return String(iso).replace(/[Tt]/, " ").replace(/(\.\d+)?[Zz]$/, " UTC");
}

/** Whole days left, rounded up: exactly 24 hours is one day, 25 hours two. */
export function daysUntil(targetMs, nowMs) {
  return Math.ceil((targetMs - nowMs) / 86400000);
}
