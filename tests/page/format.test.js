"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, clipInfo } = require("./support");

const page = loadPage();

test("formatClock: minutes and seconds, hours only when there are any", () => {
  const cases = [
    [0, false, "00:00"],
    [65.9, false, "01:05"],
    [3725, false, "1:02:05"],
    [-3, false, "00:00"],
    [NaN, false, "00:00"],
    [7.4, true, "00:07.40"],
    [59.994, true, "00:59.99"],
    // the total is rounded before it is split: never 00:60.00
    [59.996, true, "01:00.00"],
    [3599.999, true, "1:00:00.00"],
    [36061.25, true, "10:01:01.25"],
  ];
  for (const [seconds, hundredths, want] of cases) {
    assert.equal(page.formatClock(seconds, hundredths), want, `${seconds} ${hundredths}`);
  }
});

test("formatSize: thousands, one decimal below 100", () => {
  const cases = [
    [0, "–"],
    [null, "–"],
    [undefined, "–"],
    [999, "999 B"],
    [1000, "1.0 KB"],
    [12345, "12.3 KB"],
    [312000000, "312 MB"],
    [1600000000, "1.6 GB"],
    [5e15, "5000 TB"],
  ];
  for (const [bytes, want] of cases) assert.equal(page.formatSize(bytes), want, String(bytes));
});

test("shortLength: frames under a second, then seconds, then clock", () => {
  const cases = [
    [0.04, 25, "1 frame"],
    [0.96, 25, "24 frames"],
    [0, 25, "0 frames"],
    [0.5, undefined, "0.5 s"],
    [1.6, 25, "1.6 s"],
    [42, undefined, "42 s"],
    [61, undefined, "1:01"],
    [3725, undefined, "1:02:05"],
  ];
  for (const [seconds, fps, want] of cases) assert.equal(page.shortLength(seconds, fps), want, `${seconds}`);
});

test("formatTc: non-drop and drop-frame counting at 30 and 60", () => {
  const cases = [
    [900000, 25, false, "10:00:00:00"],
    [1800, 30, false, "00:01:00:00"],
    [1799, 30, true, "00:00:59;29"],
    // frames 0 and 1 of minute 1 do not exist in drop-frame
    [1800, 30, true, "00:01:00;02"],
    // every tenth minute keeps them
    [17982, 30, true, "00:10:00;00"],
    [107562, 30, true, "00:59:49;00"],
    [3599, 60, true, "00:00:59;59"],
    [3600, 60, true, "00:01:00;04"],
    [35964, 60, true, "00:10:00;00"],
    // drop-frame only counts differently at 30 and 60; the separator still says so
    [25, 25, true, "00:00:01;00"],
    [25 * 86400, 25, false, "00:00:00:00"],
    [-5, 25, false, "00:00:00:00"],
    [5.9, 0, false, "00:00:05:00"],
  ];
  for (const [counter, frames, drop, want] of cases) {
    assert.equal(page.formatTc(counter, frames, drop), want, `${counter} @${frames} ${drop}`);
  }
});

test("tcAt: the clip's timecode at a time, nothing without one", () => {
  const clip = { info: clipInfo() };
  assert.equal(page.tcAt(clip, 0), "10:00:00:00");
  assert.equal(page.tcAt(clip, 2), "10:00:02:00");
  assert.equal(page.tcAt(clip, 0.04), "10:00:00:01");
  assert.equal(page.tcAt(clip, 0.0399), "10:00:00:00");
  const half = { info: clipInfo({ timecode: { startCounter: 0, startOffset: 0.5 } }) };
  assert.equal(page.tcAt(half, 0.02), "00:00:00:01");
  const missingOffset = { info: clipInfo({ timecode: { startCounter: 0, startOffset: null } }) };
  assert.equal(page.tcAt(missingOffset, 1), "00:00:01:00");
  assert.equal(page.tcAt({ info: clipInfo({ timecode: null }) }, 1), null);
  assert.equal(page.tcAt(null, 1), null);
});

test("escapeHtml escapes the five markup characters", () => {
  assert.equal(
    page.escapeHtml(`<img src="x" onerror='y'>Tom & Jerry`),
    "&lt;img src=&quot;x&quot; onerror=&#39;y&#39;&gt;Tom &amp; Jerry"
  );
  assert.equal(page.escapeHtml(null), "");
});
