// Kelvane's page: clip list, viewer, timeline, export list and clip info.
// A classic script without a framework: all state lives in `state` and is
// lost when the page closes; the only stored setting is the sidebar width.
// The pure functions are also loaded by Node for the page's tests (see the
// end of this file); DOM work starts only where a document exists.
"use strict";

const HAS_DOM = typeof document !== "undefined";

// ---------------------------------------------------------------------------
// Constants and texts

const SIDEBAR_KEY = "kelvane.sidebarWidth.v2";
const SIDEBAR_DEFAULT = 420;
const SIDEBAR_MIN = 260;
const SIDEBAR_RESERVED = 732; // room the workspace keeps beside the sidebar
const COMPACT_BELOW = 780;
const STRIP_COUNT = 24;
const STRIP_WIDTH = 192;
const STAGE_INSET = 16;
const DEFAULT_PART_SECONDS = 10;
const MAX_PICTURE_JOBS = 2;
const NO_PLAY_EXTENSIONS = ["mxf", "mts", "m2ts"];
const SCRUB_CLICK_PX = 4;
const STILL_MAX_WIDTH = 1920;
const FALLBACK_FPS = 25;

const TEXTS = {
  toolsMissing: "ffmpeg was not found on this computer. Kelvane needs it to read and cut clips.",
  stillsNote: "Preview pictures only: this format can't play here. Cutting is not affected.",
  reading: "Reading…",
  noTc: "--:--:--:--",
  play: "Play",
  pause: "Pause",
  removeOneClip: "This clip has parts on the export list. Remove anyway?",
  removeClipsTitle: "Remove clips",
  removeLabel: "Remove",
  cancelLabel: "Cancel",
  quitTitle: "Quit Kelvane",
  quitLabel: "Quit",
  exportStopped: "Export stopped: ",
  exportStoppedTitle: "Export stopped",
  folderTitle: "Save parts to",
  notChosen: "Not chosen yet",
  nothingListed: "Nothing on the list yet. Mark a part with I and O (or press P): it goes on the list right away.",
  infoNoClip: "Select a clip to see what it is.",
  showInFolder: "Show in folder",
  clearSelection: "Clear the selection (Esc)",
  unlistSelection: "Remove this part from the export list",
  unlistPart: "Remove from the export list",
  removeFromList: "Remove from the list",
  missingBridge: "The application bridge is missing",
};

// ---------------------------------------------------------------------------
// Page state

const state = {
  clips: [],
  selectedClipId: null,
  selectedIds: new Set(),
  anchorId: null,
  time: 0,
  playing: false,
  previewMode: "none",
  native: false,
  infoOpen: false,
  drag: null,
  queue: [],
  outDir: null,
  exporting: false,
  lastRun: null,
  nextId: 1,
  pendingSent: null,
};

function newId(prefix) {
  return prefix + state.nextId++;
}

function noop() {}

function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

// ---------------------------------------------------------------------------
// The bridge to the application shell (window.kelvane, injected before us)

// The shell injects the bridge before this script runs; keeping the one seen
// at load also keeps each test's loaded page on its own stand-in.
const BRIDGE = globalThis.kelvane || null;

function bridge() {
  return BRIDGE || globalThis.kelvane || null;
}

function invoke(cmd, args) {
  const b = bridge();
  if (!b || typeof b.invoke !== "function") return Promise.reject(TEXTS.missingBridge);
  try {
    return Promise.resolve(b.invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

function listen(event, handler) {
  const b = bridge();
  if (!b || typeof b.listen !== "function") return;
  Promise.resolve(b.listen(event, handler)).catch(noop);
}

function assetUrl(path) {
  const b = bridge();
  return b && typeof b.assetUrl === "function" ? b.assetUrl(path) : "";
}

function askUser(message, options) {
  const d = bridge() && bridge().dialog;
  if (d && typeof d.ask === "function") return Promise.resolve(d.ask(message, options)).then(Boolean, () => false);
  return Promise.resolve(HAS_DOM && window.confirm(message));
}

function tellUser(message, options) {
  const d = bridge() && bridge().dialog;
  if (d && typeof d.message === "function") return Promise.resolve(d.message(message, options)).catch(noop);
  if (HAS_DOM) window.alert(message);
  return Promise.resolve();
}

function openDialog(options) {
  const d = bridge() && bridge().dialog;
  if (d && typeof d.open === "function") return Promise.resolve(d.open(options));
  return Promise.resolve(null);
}

// ---------------------------------------------------------------------------
// Display routines

function escapeHtml(text) {
  return String(text ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function pad2(n) {
  return String(n).padStart(2, "0");
}

// Minutes and seconds, with hours in front only when there are any. With
// hundredths the total is rounded first, so 59.996 s reads 01:00.00.
function formatClock(seconds, hundredths) {
  const s = Math.max(0, Number(seconds) || 0);
  let h, m, secText;
  if (hundredths) {
    const cs = Math.round(s * 100);
    h = Math.floor(cs / 360000);
    m = Math.floor((cs % 360000) / 6000);
    secText = ((cs % 6000) / 100).toFixed(2).padStart(5, "0");
  } else {
    const whole = Math.floor(s);
    h = Math.floor(whole / 3600);
    m = Math.floor((whole % 3600) / 60);
    secText = pad2(whole % 60);
  }
  return h !== 0 ? `${h}:${pad2(m)}:${secText}` : `${pad2(m)}:${secText}`;
}

function formatSize(bytes) {
  let v = Number(bytes);
  if (!v || !Number.isFinite(v)) return "–";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let i = 0;
  while (v >= 1000 && i < units.length - 1) {
    v /= 1000;
    i++;
  }
  const text = v >= 100 || i === 0 ? String(Math.round(v)) : v.toFixed(1);
  return `${text} ${units[i]}`;
}

function shortLength(seconds, fps) {
  const s = Math.max(0, Number(seconds) || 0);
  if (fps > 0 && s < 1) {
    const n = Math.round(s * fps);
    return `${n} ${n === 1 ? "frame" : "frames"}`;
  }
  if (s < 10) return `${s.toFixed(1)} s`;
  if (s < 60) return `${Math.round(s)} s`;
  const total = Math.round(s);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = pad2(total % 60);
  return h > 0 ? `${h}:${pad2(m)}:${sec}` : `${m}:${sec}`;
}

// A timecode counter as text; drop-frame counting skips frame numbers 0 and 1
// (0 to 3 at 60) at every minute that is not a tenth minute.
function formatTc(counter, frames, dropFrame) {
  const nf = Math.max(1, Number(frames) || 0);
  let c = Math.max(0, Math.floor(Number(counter) || 0));
  if (dropFrame && (nf === 30 || nf === 60)) {
    const d = nf === 30 ? 2 : 4;
    const block = nf * 600 - 9 * d;
    const minute = nf * 60 - d;
    const tens = Math.floor(c / block);
    const rem = c % block;
    c += 9 * d * tens;
    if (rem > d) c += d * Math.floor((rem - d) / minute);
  }
  const ff = c % nf;
  const total = Math.floor(c / nf);
  const hh = Math.floor(total / 3600) % 24;
  const mm = Math.floor(total / 60) % 60;
  const ss = total % 60;
  return `${pad2(hh)}:${pad2(mm)}:${pad2(ss)}${dropFrame ? ";" : ":"}${pad2(ff)}`;
}

function tcAt(clip, t) {
  const tc = clip && clip.info && clip.info.timecode;
  if (!tc) return null;
  const counter = tc.startCounter + Math.floor(t * tc.counterRate + (tc.startOffset || 0) + 0.000001);
  return formatTc(counter, tc.numFrames, tc.dropFrame);
}

function lastComponent(path) {
  const parts = String(path || "").split("/").filter(Boolean);
  return parts.length ? parts[parts.length - 1] : "";
}

function extensionOf(name) {
  const base = lastComponent(name);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
}

// ---------------------------------------------------------------------------
// Frame arithmetic of a clip

function fpsOf(clip) {
  const fps = clip && clip.info && clip.info.video && clip.info.video.fps;
  return fps > 0 ? fps : FALLBACK_FPS;
}

function frameOf(clip) {
  return 1 / fpsOf(clip);
}

function durationOf(clip) {
  return (clip && clip.info && Number(clip.info.duration)) || 0;
}

function lastFrameOf(clip) {
  return Math.max(0, durationOf(clip) - frameOf(clip));
}

// The nearest whole frame; halves go up.
function snap(t, fps) {
  return Math.floor(t * fps + 0.5) / fps;
}

function markLength(range, fps) {
  return range.out - range.in + 1 / fps;
}

// ---------------------------------------------------------------------------
// Clips and selection

function clipById(id) {
  return state.clips.find((c) => c.id === id) || null;
}

function clipIndex(id) {
  return state.clips.findIndex((c) => c.id === id);
}

function currentClip() {
  return clipById(state.selectedClipId);
}

function probedCurrent() {
  const clip = currentClip();
  return clip && clip.info ? clip : null;
}

function itemById(id) {
  return state.queue.find((q) => q.id === id) || null;
}

function newClip(path) {
  return {
    id: newId("c"),
    path,
    name: lastComponent(path),
    info: null,
    error: null,
    mark: null,
    thumbs: [],
    poster: null,
    stripRequested: false,
    time: 0,
  };
}

async function addPaths(paths) {
  if (!paths || !paths.length) return;
  let found;
  try {
    found = await invoke("scan_paths", { paths });
  } catch (e) {
    return;
  }
  const added = [];
  for (const path of Array.isArray(found) ? found : []) {
    if (typeof path !== "string") continue;
    if (state.clips.some((c) => c.path === path)) continue;
    const clip = newClip(path);
    state.clips.push(clip);
    added.push(clip);
  }
  if (!added.length) return;
  if (!currentClip()) {
    state.selectedClipId = added[0].id;
    state.selectedIds = new Set([added[0].id]);
    state.anchorId = added[0].id;
  }
  renderAll();
  for (const clip of added) {
    try {
      clip.info = await invoke("probe_clip", { path: clip.path });
      if (!clip.info || typeof clip.info !== "object") clip.info = null;
    } catch (e) {
      clip.error = errorText(e);
    }
    if (clip.info) {
      try {
        await invoke("allow_preview", { path: clip.path });
      } catch (e) {
        clip.error = errorText(e);
      }
    }
    if (!clipById(clip.id)) continue;
    if (clip.info) queuePoster(clip);
    if (clip.id === state.selectedClipId) loadClip(clip);
    renderAll();
  }
}

async function chooseClips() {
  let answer;
  try {
    answer = await invoke("choose_clips");
  } catch (e) {
    return;
  }
  if (answer === null || answer === undefined) return;
  await addPaths(Array.isArray(answer) ? answer : [answer]);
}

function selectClip(id) {
  if (!clipById(id)) return;
  if (!state.selectedIds.has(id)) state.selectedIds = new Set([id]);
  if (state.selectedClipId === id) return;
  const old = currentClip();
  pause();
  if (old) old.time = state.time;
  state.selectedClipId = id;
  loadClip(clipById(id));
}

function selectOnly(id) {
  if (!clipById(id)) return;
  state.selectedIds = new Set([id]);
  state.anchorId = id;
  selectClip(id);
  renderAll();
}

function selectAll() {
  state.selectedIds = new Set(state.clips.map((c) => c.id));
  if (!currentClip() && state.clips.length) selectClip(state.clips[0].id);
  renderAll();
}

// A click on a clip row: Shift selects a range from the anchor, Ctrl (or the
// Command key) adds or takes out one clip, a plain click selects one.
function clickClip(id, shift, toggle) {
  if (shift && state.anchorId && clipById(state.anchorId)) {
    const a = clipIndex(state.anchorId);
    const b = clipIndex(id);
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    state.selectedIds = new Set(state.clips.slice(lo, hi + 1).map((c) => c.id));
    selectClip(id);
  } else if (toggle) {
    if (state.selectedIds.has(id) && state.selectedIds.size > 1) {
      state.selectedIds.delete(id);
      if (state.selectedClipId === id) {
        const rest = [...state.selectedIds];
        selectClip(rest[rest.length - 1]);
      }
    } else {
      state.selectedIds.add(id);
      state.anchorId = id;
      selectClip(id);
    }
  } else {
    selectOnly(id);
    return;
  }
  renderAll();
}

function moveCurrent(step) {
  if (!state.clips.length) return;
  const i = clipIndex(state.selectedClipId);
  let next;
  if (i < 0) next = step > 0 ? 0 : -1;
  else next = i + step;
  if (next < 0 || next >= state.clips.length) return;
  selectOnly(state.clips[next].id);
}

function removeClipsMessage(count, affected) {
  if (count === 1) return TEXTS.removeOneClip;
  return `${affected} of these clips ${affected === 1 ? "has" : "have"} parts on the export list. Remove anyway?`;
}

async function removeClips(ids) {
  const gone = new Set(ids.filter((id) => clipById(id)));
  if (!gone.size) return;
  const affected = [...gone].filter((id) => state.queue.some((q) => q.clipId === id && q.status !== "done"));
  if (affected.length) {
    const ok = await askUser(removeClipsMessage(gone.size, affected.length), {
      title: TEXTS.removeClipsTitle,
      kind: "warning",
      okLabel: TEXTS.removeLabel,
      cancelLabel: TEXTS.cancelLabel,
    });
    if (!ok) return;
  }
  const firstIndex = state.clips.findIndex((c) => gone.has(c.id));
  const currentGone = gone.has(state.selectedClipId);
  if (currentGone) pause();
  state.clips = state.clips.filter((c) => !gone.has(c.id));
  // A running item stays until its run ends; it is dropped then.
  state.queue = state.queue.filter((q) => !gone.has(q.clipId) || q.status === "running");
  for (const id of gone) state.selectedIds.delete(id);
  if (gone.has(state.anchorId)) state.anchorId = null;
  if (currentGone) {
    const next = state.clips[firstIndex] || state.clips[firstIndex - 1] || null;
    state.selectedClipId = null;
    if (next) {
      state.selectedClipId = next.id;
      state.selectedIds = new Set([next.id]);
      state.anchorId = next.id;
    } else {
      state.selectedIds = new Set();
      state.anchorId = null;
    }
    loadClip(next);
  }
  renderAll();
}

// ---------------------------------------------------------------------------
// Picture queue: posters, timeline strips and part pictures share at most
// two running requests. The current clip's strip goes first; strips of clips
// that are no longer current wait behind everything else and are dropped
// when nothing else is left.

const pictures = { jobs: [], running: 0 };

function isForeignStrip(job, currentId) {
  return job.kind === "strip" && job.clipId !== currentId;
}

// The index of the job to run next, or -1 when the waiting jobs are only
// strips of other clips (the queue is then emptied).
function nextPictureJob(jobs, currentId) {
  if (jobs.every((j) => isForeignStrip(j, currentId))) return -1;
  const own = jobs.findIndex((j) => j.kind === "strip" && j.clipId === currentId);
  if (own >= 0) return own;
  return jobs.findIndex((j) => !isForeignStrip(j, currentId));
}

function queuePicture(job) {
  pictures.jobs.push(job);
  pumpPictures();
}

function pumpPictures() {
  while (pictures.running < MAX_PICTURE_JOBS && pictures.jobs.length) {
    const i = nextPictureJob(pictures.jobs, state.selectedClipId);
    if (i < 0) {
      pictures.jobs.length = 0;
      break;
    }
    const [job] = pictures.jobs.splice(i, 1);
    pictures.running++;
    Promise.resolve()
      .then(job.run)
      .catch(noop)
      .then(() => {
        pictures.running--;
        pumpPictures();
      });
  }
}

function queuePoster(clip) {
  queuePicture({
    kind: "poster",
    clipId: clip.id,
    run: async () => {
      const picture = await invoke("clip_poster", { path: clip.path, duration: durationOf(clip) });
      if (!clipById(clip.id)) return;
      clip.poster = picture;
      renderClipList();
      renderInfo();
    },
  });
}

function stripComplete(clip) {
  return clip.thumbs.length === STRIP_COUNT && clip.thumbs.every(Boolean);
}

function loadStrip(clip) {
  if (!clip || !clip.info || clip.stripRequested) return;
  clip.stripRequested = true;
  const slots = new Array(STRIP_COUNT).fill(null);
  clip.thumbs = slots;
  const duration = durationOf(clip);
  for (let i = 0; i < STRIP_COUNT; i++) {
    queuePicture({
      kind: "strip",
      clipId: clip.id,
      run: async () => {
        const t = (duration * (i + 0.5)) / STRIP_COUNT;
        const picture = await invoke("strip_picture", { path: clip.path, t, width: STRIP_WIDTH });
        if (clip.thumbs !== slots) return;
        slots[i] = picture;
        if (clip.id === state.selectedClipId) renderThumbs();
        if (i === 0 || !clip.poster) renderClipList();
      },
    });
  }
}

function reloadStripIfIncomplete(clip) {
  if (!clip || !clip.info || stripComplete(clip)) return;
  pictures.jobs = pictures.jobs.filter((j) => !(j.kind === "strip" && j.clipId === clip.id));
  clip.stripRequested = false;
  loadStrip(clip);
}

// Still pictures: one request at a time; while it runs only the newest
// wanted time waits.
const stills = { running: false, waiting: null };

function requestStill(t) {
  if (stills.running) {
    stills.waiting = t;
    return;
  }
  runStill(t);
}

async function runStill(t) {
  const clip = currentClip();
  if (!clip) return;
  stills.running = true;
  try {
    const picture = await invoke("preview_frame", { path: clip.path, t, width: stillWidth() });
    if (clip === currentClip() && state.previewMode === "stills") showStill(picture);
  } catch (e) {
    // the last picture stays
  }
  stills.running = false;
  if (stills.waiting !== null) {
    const next = stills.waiting;
    stills.waiting = null;
    runStill(next);
  }
}

function stillWidth() {
  if (!HAS_DOM) return STILL_MAX_WIDTH;
  const width = $("stage").getBoundingClientRect().width;
  const ratio = window.devicePixelRatio || 1;
  return Math.max(1, Math.min(STILL_MAX_WIDTH, Math.round(width * ratio)));
}

function showStill(picture) {
  if (!HAS_DOM || typeof picture !== "string") return;
  const img = $("still");
  if (img.getAttribute("src") !== picture) img.src = picture;
  setHidden(img, false);
}

// ---------------------------------------------------------------------------
// Viewer: native player, the page's own video element, or still pictures

function videoElement() {
  return HAS_DOM ? $("video") : null;
}

function emptyVideo() {
  const v = videoElement();
  if (!v) return;
  v.pause();
  if (v.hasAttribute("src")) {
    v.removeAttribute("src");
    v.load();
  }
  scrubber.busy = false;
  scrubber.target = null;
}

function loadClip(clip) {
  pause();
  emptyVideo();
  state.previewMode = "none";
  state.time = clip ? clip.time : 0;
  stills.waiting = null;
  if (HAS_DOM) {
    setHidden($("video"), true);
    setHidden($("still"), true);
    setHidden($("stageNote"), true);
    $("still").removeAttribute("src");
    $("stage").classList.remove("native");
  }
  reloadStripIfIncomplete(clip);
  if (!clip || !clip.info) {
    if (state.native) invoke("player_stop").catch(noop);
    placeVideo();
    renderAll();
    return;
  }
  if (state.native) {
    state.previewMode = "native";
    if (HAS_DOM) $("stage").classList.add("native");
    invoke("player_load", { path: clip.path, start: state.time }).catch((e) => {
      if (clip === currentClip() && state.previewMode === "native") useStills(errorText(e));
    });
    placeVideo();
  } else if (NO_PLAY_EXTENSIONS.includes(extensionOf(clip.path))) {
    useStills();
  } else {
    state.previewMode = "video";
    const v = videoElement();
    if (v) {
      setHidden(v, false);
      v.src = assetUrl(clip.path);
      scrubTo(state.time, false);
    }
  }
  renderAll();
}

function useStills(note) {
  state.previewMode = "stills";
  state.playing = false;
  if (HAS_DOM) {
    $("stage").classList.remove("native");
    emptyVideo();
    setHidden($("video"), true);
    // The picture shows once it has come (an empty image would draw a frame).
    setHidden($("still"), !$("still").getAttribute("src"));
    setText($("stageNote"), note || TEXTS.stillsNote);
    setHidden($("stageNote"), false);
  }
  placeVideo();
  requestStill(state.time);
  renderTransport();
}

// The video element's scrubber: one seek in flight, the newest target
// waits, nothing is issued before the element knows its duration.
const scrubber = { busy: false, target: null, fast: false };

function scrubTo(t, fast) {
  scrubber.target = t;
  scrubber.fast = fast;
  pumpScrub();
}

function pumpScrub() {
  const v = videoElement();
  if (!v || scrubber.busy || scrubber.target === null) return;
  if (!(v.duration > 0)) return;
  const t = scrubber.target;
  scrubber.target = null;
  scrubber.busy = true;
  if (scrubber.fast && typeof v.fastSeek === "function") v.fastSeek(t);
  else v.currentTime = t;
}

// Seeks sent to the native player and not yet answered. A report the
// player sent before it took the newest seek still carries the old time: it
// must not pull the playhead back (an In or Out pressed then would land on
// the old frame). Answers and reports arrive in the order they were sent.
let playerSeeksInFlight = 0;

function seekPlayer(t, exact) {
  playerSeeksInFlight++;
  return invoke("player_seek", { t, exact })
    .catch(noop)
    .then(() => {
      playerSeeksInFlight--;
    });
}

function seek(t, dragging) {
  const clip = currentClip();
  state.time = clamp(Number(t) || 0, 0, durationOf(clip));
  if (state.previewMode === "native") {
    seekPlayer(state.time, !dragging);
  } else if (state.previewMode === "video") {
    scrubTo(state.time, !!dragging);
  } else if (state.previewMode === "stills") {
    requestStill(state.time);
  }
  renderTransport();
}

function endScrub() {
  if (state.previewMode === "native") seekPlayer(state.time, true);
  else if (state.previewMode === "video") scrubTo(state.time, false);
}

function play() {
  if (state.previewMode === "native") {
    if (!state.playing) invoke("player_pause", { paused: false }).catch(noop);
  } else if (state.previewMode === "video") {
    const v = videoElement();
    state.playing = true;
    Promise.resolve(v.play())
      .then(followVideo)
      .catch(() => {
        state.playing = false;
        renderTransport();
      });
  }
  renderTransport();
}

function pause() {
  if (state.previewMode === "native") {
    if (state.playing) {
      state.playing = false;
      invoke("player_pause", { paused: true }).catch(noop);
    }
  } else if (state.previewMode === "video") {
    const v = videoElement();
    const wasPlaying = state.playing;
    state.playing = false;
    if (v && v.getAttribute("src")) {
      v.pause();
      // Only a playing element is ahead of the playhead; a paused one may
      // not have reached a seek that still waits for its duration.
      if (wasPlaying && Number.isFinite(v.currentTime)) state.time = v.currentTime;
    }
  } else {
    state.playing = false;
  }
  renderTransport();
}

function togglePlay() {
  if (state.playing) pause();
  else play();
}

// While the element plays, every animation frame moves the playhead.
function followVideo() {
  if (!HAS_DOM) return;
  const step = () => {
    if (!state.playing || state.previewMode !== "video") return;
    const v = videoElement();
    if (!state.drag) state.time = v.currentTime;
    renderTransport();
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

function stepFrame(forward) {
  pause();
  if (state.previewMode === "native") {
    invoke("player_step", { forward: !!forward }).catch(noop);
  } else {
    const clip = currentClip();
    seek(state.time + (forward ? 1 : -1) * frameOf(clip), false);
  }
}

function onPlayerState(payload) {
  if (state.previewMode !== "native" || !payload) return;
  state.playing = !payload.paused && !payload.eof;
  if (!state.drag && !playerSeeksInFlight && Number.isFinite(payload.time)) state.time = payload.time;
  renderTransport();
}

// The player loads on its own after `player_load` has answered: a clip it
// could not open, or of which it shows no picture, comes back here and is
// treated as a refused load. A report about a clip no longer shown is old.
function onPlayerFailed(payload) {
  const clip = currentClip();
  if (state.previewMode !== "native" || !payload || !clip || clip.path !== payload.path) return;
  useStills(typeof payload.error === "string" ? payload.error : undefined);
}

// ---------------------------------------------------------------------------
// Marking the selection of the current clip

function setIn() {
  const clip = probedCurrent();
  if (!clip) return;
  const t = clamp(snap(state.time, fpsOf(clip)), 0, lastFrameOf(clip));
  const m = clip.mark;
  const keep = m && m.out >= t;
  clip.mark = {
    in: t,
    out: keep ? m.out : lastFrameOf(clip),
    hasIn: true,
    hasOut: keep ? m.hasOut : false,
    queueId: m ? m.queueId : undefined,
  };
  syncLinked(clip, true);
  linkWhenComplete(clip);
  renderAll();
}

function setOut() {
  const clip = probedCurrent();
  if (!clip) return;
  const t = clamp(snap(state.time, fpsOf(clip)), 0, lastFrameOf(clip));
  const m = clip.mark;
  const keep = m && m.in <= t;
  clip.mark = {
    in: keep ? m.in : 0,
    out: t,
    hasIn: keep ? m.hasIn : false,
    hasOut: true,
    queueId: m ? m.queueId : undefined,
  };
  syncLinked(clip, true);
  linkWhenComplete(clip);
  renderAll();
}

// A ready-made part at the playhead: ten seconds, or a fifth of a short clip
// but at least a second (or the whole clip when shorter).
function partAt(playhead, duration, fps) {
  const frame = 1 / fps;
  const last = Math.max(0, duration - frame);
  const start = clamp(snap(playhead, fps), 0, last);
  const length = Math.max(Math.min(DEFAULT_PART_SECONDS, duration / 5), Math.min(1, duration));
  const out = clamp(snap(start + length, fps) - frame, start, last);
  return { in: start, out };
}

function addPart() {
  const clip = probedCurrent();
  if (!clip) return;
  clip.mark = null;
  const range = partAt(state.time, durationOf(clip), fpsOf(clip));
  clip.mark = { in: range.in, out: range.out, hasIn: true, hasOut: true };
  linkToList(clip);
  renderAll();
}

function clearMark() {
  const clip = currentClip();
  if (clip) clip.mark = null;
  renderAll();
}

function goToIn() {
  const clip = probedCurrent();
  if (!clip) return;
  pause();
  seek(clip.mark ? clip.mark.in : 0, false);
}

// ---------------------------------------------------------------------------
// The export list: linking selections to items

function linkToList(clip) {
  if (!clip || !clip.info || !clip.mark) return null;
  const m = clip.mark;
  if (m.queueId) return itemById(m.queueId);
  const half = 0.5 / fpsOf(clip);
  const near = state.queue.find(
    (q) =>
      q.clipId === clip.id &&
      (q.status === "pending" || q.status === "failed") &&
      Math.abs(q.in - m.in) < half &&
      Math.abs(q.out - m.out) < half
  );
  if (near) {
    m.in = near.in;
    m.out = near.out;
    m.queueId = near.id;
    m.hasIn = m.hasOut = true;
    return near;
  }
  const item = {
    id: newId("q"),
    clipId: clip.id,
    in: m.in,
    out: m.out,
    status: "pending",
    phase: "",
    fraction: 0,
    result: null,
    thumb: null,
    thumbFor: m.in,
  };
  state.queue.push(item);
  sortQueue();
  loadThumb(item);
  m.queueId = item.id;
  m.hasIn = m.hasOut = true;
  return item;
}

function linkWhenComplete(clip) {
  const m = clip && clip.mark;
  if (m && !m.queueId && m.hasIn && m.hasOut) linkToList(clip);
}

function addToExport() {
  const clip = probedCurrent();
  if (!clip || !clip.mark) return;
  linkToList(clip);
  clip.mark = null;
  renderAll();
}

function isEditable(item) {
  return item && (item.status === "pending" || item.status === "failed");
}

function editQueued(item) {
  const clip = item && clipById(item.clipId);
  if (!clip || !isEditable(item)) return;
  clip.mark = { in: item.in, out: item.out, hasIn: true, hasOut: true, queueId: item.id };
}

function syncLinked(clip, final) {
  const m = clip && clip.mark;
  if (!m || !m.queueId) return;
  const item = itemById(m.queueId);
  if (!isEditable(item)) {
    clip.mark = null;
    return;
  }
  item.in = m.in;
  item.out = m.out;
  if (final) {
    if (item.in !== item.thumbFor) {
      item.thumb = null;
      item.thumbFor = item.in;
      loadThumb(item);
    }
    sortQueue();
  }
}

function removeFromQueue(id) {
  for (const clip of state.clips) {
    if (clip.mark && clip.mark.queueId === id) clip.mark = null;
  }
  state.queue = state.queue.filter((q) => q.id !== id || q.status === "running");
  renderAll();
}

function sortQueue() {
  const pos = (q) => Math.max(0, clipIndex(q.clipId));
  state.queue.sort((a, b) => pos(a) - pos(b) || a.in - b.in);
}

// The picture of the item's first frame. It is kept while the in point it
// shows is still the one the list wants (`thumbFor`, which a live handle
// drag leaves alone): a handle dragged away and back to the same frame
// while the picture loads asks for no second picture, and must keep this one.
function loadThumb(item) {
  const clip = clipById(item.clipId);
  if (!clip || item.thumb) return;
  const at = item.thumbFor;
  queuePicture({
    kind: "part",
    clipId: clip.id,
    run: async () => {
      const picture = await invoke("part_picture", { path: clip.path, t: at });
      if (item.thumbFor !== at) return;
      item.thumb = picture;
      renderQueue();
    },
  });
}

// Items counted for the badge and the pending count: an item whose clip was
// removed while it was exporting is on its way out and never counts.
function listedItems() {
  return state.queue.filter((q) => clipById(q.clipId));
}

function pendingCount() {
  return listedItems().filter((q) => q.status !== "done").length;
}

function toExport() {
  return state.queue.filter((q) => {
    const clip = clipById(q.clipId);
    return isEditable(q) && clip && clip.info;
  });
}

function reportPending() {
  const count = pendingCount();
  if (count === state.pendingSent) return;
  state.pendingSent = count;
  invoke("set_pending_exports", { count }).catch(noop);
}

function dropOrphans() {
  state.queue = state.queue.filter((q) => q.status === "running" || clipById(q.clipId));
}

// ---------------------------------------------------------------------------
// The export run

function partJob(item) {
  const clip = clipById(item.clipId);
  return {
    id: item.id,
    source: clip.path,
    inPoint: item.in,
    // The engine's end is exclusive: one frame past the last kept frame.
    outPoint: item.out + frameOf(clip),
    name: "",
  };
}

async function chooseOutDir() {
  try {
    const answer = await openDialog({
      title: TEXTS.folderTitle,
      directory: true,
      multiple: false,
      defaultPath: state.outDir || undefined,
    });
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (typeof path === "string" && path) state.outDir = path;
  } catch (e) {
    // the old folder stays
  }
  renderExport();
}

async function runExport() {
  if (state.exporting) return;
  if (!toExport().length) return;
  if (!state.outDir) {
    await chooseOutDir();
    if (!state.outDir) return;
  }
  const items = toExport();
  if (!items.length || state.exporting) return;
  pause();
  state.exporting = true;
  state.lastRun = null;
  const ids = new Set(items.map((q) => q.id));
  for (const item of items) {
    item.status = "running";
    item.phase = "waiting";
    item.fraction = 0;
    item.result = null;
  }
  for (const clip of state.clips) {
    if (clip.mark && ids.has(clip.mark.queueId)) clip.mark = null;
  }
  renderAll();
  const job = { parts: items.map(partJob), outDir: state.outDir, handles: 0 };
  try {
    await invoke("export_parts", { job });
  } catch (e) {
    tellUser(TEXTS.exportStopped + errorText(e), { title: TEXTS.exportStoppedTitle, kind: "error" });
  }
  finishRun(items, job.outDir);
}

function finishRun(items, folder) {
  for (const item of items) {
    if (item.status === "running") {
      item.status = "pending";
      item.phase = "";
      item.fraction = 0;
    }
  }
  state.exporting = false;
  state.lastRun = {
    exported: items.filter((q) => q.status === "done" && q.result && q.result.output).map((q) => q.result.output),
    failed: items.filter((q) => q.status === "failed").length,
    folder,
  };
  dropOrphans();
  renderAll();
}

function cancelExport() {
  invoke("cancel_export").catch(noop);
}

function onExportProgress(p) {
  const item = p && itemById(p.id);
  if (!item) return;
  item.phase = p.phase;
  item.fraction = Number(p.fraction) || 0;
  renderQueue();
}

function onExportResult(r) {
  const item = r && itemById(r.id);
  if (!item) return;
  item.result = r;
  item.status = r.ok ? "done" : "failed";
  if (!clipById(item.clipId)) state.queue = state.queue.filter((q) => q !== item);
  renderAll();
}

function clearExported() {
  state.queue = state.queue.filter((q) => q.status !== "done");
  state.lastRun = null;
  renderAll();
}

function reveal(paths) {
  invoke("reveal_in_finder", { paths }).catch((e) => tellUser(errorText(e), { title: TEXTS.showInFolder, kind: "error" }));
}

// ---------------------------------------------------------------------------
// Export list rows

function problemSentence(r) {
  const failedCheck = (r.checks || []).find((c) => !c.ok);
  const candidates = [r.error, r.problem, failedCheck && failedCheck.note];
  let text = (candidates.find((t) => typeof t === "string" && t.trim()) || "Failed").trim();
  if (!/[.!?]$/.test(text)) text += ".";
  if (r.deleted) text += " The unfinished file was deleted.";
  return text;
}

function checkedText(r) {
  const checks = r.checks || [];
  const sound = checks.some((c) => c.kind === "Audio" && c.packets > 0);
  const lines = [
    sound ? "Picture and sound copied without re-encoding." : "Picture copied without re-encoding.",
    "Checked:",
    "· " +
      (checks.length === 1 ? "The track is" : `All ${checks.length} tracks are`) +
      " there, every packet identical to the original byte for byte",
    "· Nothing missing, nothing marked to skip",
  ];
  if (sound) lines.push("· Sound in sync with the picture");
  if (r.timecodeChecked) lines.push("· Timecode read back from the part, same as the original");
  if (r.cameraData) lines.push("· Camera metadata kept (only length and timecode updated)");
  if (/\.mxf$/i.test(r.output || "")) lines.push("· The camera's own MXF wrapper kept (length, timecode and IDs updated)");
  if (r.readable === true) lines.push("· GStreamer sees the same video and audio tracks");
  return lines.join("\n");
}

function estimatedSize(item, clip) {
  const rate = Number(clip.info.bitRate) || 0;
  return (rate / 8) * markLength(item, fpsOf(clip));
}

// A part whose checks have passed ("done") is still being checked until its
// result arrives: it never goes back to "Waiting".
function runningWord(phase) {
  if (phase === "verify" || phase === "done") return "Checking";
  if (phase === "copy") return "Copying";
  return "Waiting";
}

function doneDetail(item, clip) {
  const r = item.result;
  const fps = fpsOf(clip);
  const half = 0.5 / fps;
  const marked = markLength(item, fps);
  const cutStart = Number(r.cutStart);
  const realLength = Number(r.cutEnd) - cutStart;
  if (Math.abs(cutStart - item.in) > half || Math.abs(realLength - marked) > half) {
    const start = r.startTc || formatClock(cutStart, true);
    return `from ${start} · ${shortLength(realLength, fps)} · ${formatSize(r.bytes)}`;
  }
  return `${shortLength(marked, fps)} · ${formatSize(r.bytes)}`;
}

function rowDetail(item, clip) {
  const fps = fpsOf(clip);
  const length = shortLength(markLength(item, fps), fps);
  if (item.status === "running") return `${length} · ${runningWord(item.phase)}`;
  if (item.status === "done" && item.result) return doneDetail(item, clip);
  return `${length} · about ${formatSize(estimatedSize(item, clip))}`;
}

function rangeStart(item, clip) {
  return tcAt(clip, item.in) || formatClock(item.in, true);
}

function queueSummary(shown) {
  const open = shown.filter(({ item }) => item.status !== "done");
  if (!open.length) return "";
  let seconds = 0;
  let bytes = 0;
  for (const { item, clip } of open) {
    seconds += markLength(item, fpsOf(clip));
    bytes += estimatedSize(item, clip);
  }
  return `${open.length} to export · ${formatClock(seconds)} · about ${formatSize(bytes)}`;
}

function exportOutcome(lastRun) {
  if (!lastRun) return null;
  const exported = lastRun.exported.length;
  const failed = lastRun.failed;
  if (!exported && !failed) return null;
  if (failed) {
    return { ok: false, text: `${exported} of ${exported + failed} parts exported · ${failed} failed`, show: exported > 0 };
  }
  const folder = lastComponent(lastRun.folder);
  return {
    ok: true,
    text: `${exported} ${exported === 1 ? "part" : "parts"} copied without re-encoding to `,
    folder: folder || "the folder",
    show: true,
  };
}

// ---------------------------------------------------------------------------
// Clip info: display names and rows

const CODEC_SHORT = {
  h264: "H.264",
  hevc: "HEVC (H.265)",
  prores: "Apple ProRes",
  dnxhd: "Avid DNx",
  mpeg2video: "MPEG-2",
  av1: "AV1",
  vp9: "VP9",
  mjpeg: "Motion JPEG",
};

const PRORES = {
  Proxy: "422 Proxy",
  LT: "422 LT",
  Standard: "422",
  HQ: "422 HQ",
  4444: "4444",
  XQ: "4444 XQ",
  "4444 XQ": "4444 XQ",
};

const COLOUR_TAGS = {
  bt709: "Rec.709",
  bt2020: "Rec.2020",
  bt2020nc: "Rec.2020",
  smpte2084: "PQ (HDR)",
  "arib-std-b67": "HLG",
  bt470bg: "Rec.601",
  smpte170m: "Rec.601",
};

const CONTAINERS = {
  mov: "QuickTime (MOV)",
  mp4: "MP4",
  m4v: "MP4",
  mts: "AVCHD (MTS)",
  m2ts: "AVCHD (M2TS)",
};

function isMxf(info) {
  return String(info.formatName || "").toLowerCase() === "mxf";
}

function codecShortName(v) {
  return CODEC_SHORT[v.codecName] || String(v.codecName || v.codec || "").toUpperCase();
}

function brandName(info) {
  const v = info && info.video;
  if (!v) return null;
  const camera = info.camera || {};
  const make = String(camera.make || "").toLowerCase();
  const sony = make.includes("sony") || /^(AVC|HEVC)_\d/.test(String(camera.codec || "").toUpperCase());
  const canon = make.includes("canon");
  const mxf = isMxf(info);
  if (v.codecName === "prores") return `Apple ProRes ${PRORES[v.profile] ?? v.profile ?? ""}`.trim();
  if (sony && v.codecName === "h264") {
    if (mxf) return info.allIntra ? "XAVC-I" : "XAVC-L";
    return info.allIntra ? "XAVC S-I" : "XAVC S";
  }
  if (sony && v.codecName === "hevc") return "XAVC HS";
  if (canon && mxf && v.codecName === "h264") return "XF-AVC";
  if (canon && mxf && v.codecName === "hevc") return "XF-HEVC";
  return null;
}

function codecLine(info) {
  const v = info.video;
  const technical = [codecShortName(v), v.profile].filter(Boolean).join(" ");
  const brand = brandName(info);
  if (v.codecName === "prores") return brand;
  if (brand) return `${brand} · ${technical}`;
  return technical + (info.allIntra ? "" : " · Long GOP");
}

function scanLetter(v) {
  return /^interlaced/i.test(String(v.scan || "")) ? "i" : "p";
}

function prettyGamma(text) {
  const g = String(text);
  const lower = g.toLowerCase();
  let m;
  if ((m = /^s-log(\d)$/.exec(lower))) return `S-Log${m[1]}`;
  if (lower.startsWith("s-cinetone")) return "S-Cinetone";
  if (lower.startsWith("hlg")) return "HLG";
  if (lower === "rec709" || lower === "rec709-typical") return "Rec.709";
  if ((m = /^c-log(\d?)$/.exec(lower))) return `C-Log${m[1]}`;
  return g;
}

function prettyGamut(text) {
  const g = String(text);
  const lower = g.toLowerCase();
  let m;
  if ((m = /^s-gamut(\d?)(-cine)?$/.exec(lower))) return `S-Gamut${m[1]}${m[2] ? ".Cine" : ""}`;
  if (lower === "rec709") return "Rec.709";
  if (lower === "rec2020") return "Rec.2020";
  if (lower.startsWith("cinema-gamut") || lower.startsWith("cinemagamut")) return "Cinema Gamut";
  return g;
}

// Alike audio tracks grouped in order of first appearance.
function audioLines(audio) {
  const groups = [];
  for (const a of audio || []) {
    const name = String(a.codecName || "");
    const long = String(a.codec || "");
    const word = /^pcm_/i.test(name) || /^pcm/i.test(long) ? "PCM" : (name || long).toUpperCase();
    const layout = a.channels === 1 ? "mono" : a.channels === 2 ? "stereo" : `${a.channels} ch`;
    const bits = a.bits ?? null;
    const key = [layout, bits, a.sampleRate, word].join("|");
    let g = groups.find((x) => x.key === key);
    if (!g) {
      g = { key, count: 0, layout, bits, sampleRate: a.sampleRate, word, codecName: name || long };
      groups.push(g);
    }
    g.count++;
  }
  return groups.map((g) => ({
    text:
      (g.count > 1 ? `${g.count} × ` : "") +
      `${g.layout} · ` +
      (g.bits ? `${g.bits}-bit / ` : "") +
      `${g.sampleRate / 1000} kHz ${g.word}`,
    tip: g.codecName,
  }));
}

function formatRecorded(created) {
  if (!created) return null;
  const d = new Date(created);
  if (Number.isNaN(d.getTime())) return String(created);
  return d.toLocaleString();
}

function row(label, value, tip) {
  if (value === null || value === undefined || value === "") return null;
  return { label, value: String(value), tip: tip && tip !== String(value) ? String(tip) : null };
}

function fileRows(info, clip) {
  const ext = String(info.extension || extensionOf(info.name || clip.name)).toLowerCase();
  const container = isMxf(info)
    ? ["MXF", info.operationalPattern].filter(Boolean).join(" ")
    : CONTAINERS[ext] || info.container;
  return [
    row("Name", info.name || clip.name),
    row("Folder", info.folder),
    row("Size", formatSize(info.size)),
    row("Container", container, info.container),
    row("Length", formatClock(info.duration, true)),
    row("Recorded", formatRecorded(info.created)),
  ];
}

function videoRows(info) {
  const v = info.video;
  const letter = scanLetter(v);
  const sampling = [v.bitDepth ? `${v.bitDepth}-bit` : null, v.chroma].filter(Boolean).join(" ") || v.pixFmt;
  const bitRate = Number(v.bitRate) || Number(info.bitRate) || 0;
  let cutting;
  if (info.allIntra) cutting = "All-Intra · frame-accurate cuts";
  else if (info.keyframeInterval !== null && info.keyframeInterval !== undefined)
    cutting = `Long GOP (${Number(info.keyframeInterval).toFixed(2)} s) · cuts snap to anchor frames`;
  else cutting = "Long GOP · cuts snap to anchor frames";
  let aspect = null;
  if (v.displayAspect) {
    aspect = `${v.displayAspect} (${Number(v.displayRatio || 0).toFixed(2)}:1)`;
    if (v.anamorphic) aspect += ` · anamorphic, pixel ratio ${v.sampleAspect}`;
  }
  const camera = info.camera || {};
  return [
    row("Codec", codecLine(info), [v.codec, v.profile, camera.codec].filter(Boolean).join(" · ")),
    row("Resolution", v.width && v.height ? `${v.width} × ${v.height}` : null),
    row("Aspect ratio", aspect),
    row("Frame rate", v.fpsLabel ? `${v.fpsLabel}${letter}` : null, `${v.fpsLabel} fps, ${String(v.scan || "").toLowerCase()}`),
    row("Sampling", sampling, v.pixFmt),
    row("Bit rate", bitRate ? `${Math.round(bitRate / 1e6)} Mbit/s` : null),
    row("Cutting", cutting),
  ];
}

function colourRows(info) {
  const v = info.video;
  const camera = info.camera || {};
  const rows = [];
  if (camera.gamma || camera.gamut) {
    rows.push(row("Gamma", camera.gamma ? prettyGamma(camera.gamma) : null, camera.gamma));
    rows.push(row("Gamut", camera.gamut ? prettyGamut(camera.gamut) : null, camera.gamut));
    rows.push(row("From", camera.source));
  } else if (v) {
    const names = [];
    for (const tag of [v.colorPrimaries, v.colorTransfer]) {
      if (!tag) continue;
      const name = COLOUR_TAGS[tag] || tag;
      if (!names.includes(name)) names.push(name);
    }
    rows.push(row("Colour", names.length ? names.join(" / ") : "Not specified"));
  }
  if (v) rows.push(row("Range", v.colorRange === "pc" ? "Full" : v.colorRange === "tv" ? "Legal" : null));
  return rows;
}

function timecodeRows(info) {
  const tc = info.timecode;
  if (!tc) return [row("Start", "No timecode")];
  let type = tc.dropFrame ? "Drop frame" : "Non-drop";
  const v = info.video;
  if (v && Math.round(v.fps) !== tc.numFrames) {
    type += ` · ${tc.numFrames} fps timecode at ${v.fpsLabel}${scanLetter(v)}`;
  }
  return [row("Start", tc.start), row("Type", type), row("From", tc.source)];
}

function audioRows(info) {
  const groups = audioLines(info.audio);
  if (!groups.length) return [row("Audio", "None")];
  return groups.map((g, i) => row(groups.length > 1 ? `Tracks ${i + 1}` : "Tracks", g.text, g.tip));
}

function otherRows(info) {
  return (info.otherStreams || []).map((s, i) => row(`#${i + 1}`, s));
}

function cameraRows(info) {
  const c = info.camera || {};
  if (!c.make && !c.model && !c.iso) return [];
  return [
    row("Camera", [c.make, c.model].filter(Boolean).join(" ")),
    row("ISO", c.iso),
    row("White balance", c.whiteBalance),
    row("Read from", c.source),
  ];
}

function section(title, rows) {
  const kept = rows.filter(Boolean);
  return kept.length ? { title, rows: kept } : null;
}

// What the info view shows for the current clip and the number of selected
// clips: a head (title, subtitle, picture) and two columns of sections.
function infoModel(clip, selectedCount) {
  if (selectedCount > 1) return { title: `${selectedCount} clips selected`, sub: "", picture: null, hint: null, warnings: [], left: [], right: [] };
  if (!clip || !clip.info) {
    return {
      title: clip ? clip.name : "",
      sub: "",
      picture: null,
      hint: (clip && clip.error) || TEXTS.infoNoClip,
      warnings: [],
      left: [],
      right: [],
    };
  }
  const info = clip.info;
  const v = info.video;
  const sub = [
    v ? brandName(info) || codecShortName(v) : null,
    v && v.width && v.height ? `${v.width} × ${v.height}` : null,
    v && v.fpsLabel ? `${v.fpsLabel}${scanLetter(v)}` : null,
    shortLength(info.duration),
    info.timecode ? info.timecode.start : null,
  ].filter(Boolean);
  return {
    title: info.name || clip.name,
    sub: sub.join(" · "),
    picture: clip.poster || clip.thumbs.find(Boolean) || null,
    hint: null,
    warnings: info.warnings || [],
    left: [section("File", fileRows(info, clip)), section("Timecode", timecodeRows(info)), section("Camera", cameraRows(info))].filter(Boolean),
    right: [
      v ? section("Video", videoRows(info)) : null,
      section("Colour", colourRows(info)),
      section("Audio", audioRows(info)),
      section("Other tracks", otherRows(info)),
    ].filter(Boolean),
  };
}

// ---------------------------------------------------------------------------
// Frame: sidebar width, compact row, quit question, keys

function clampSidebar(px, windowWidth) {
  const hi = Math.max(SIDEBAR_MIN, Math.min(Math.round(0.55 * windowWidth), windowWidth - SIDEBAR_RESERVED));
  return clamp(Math.round(px), SIDEBAR_MIN, hi);
}

// The stored width, or null when it is missing, empty, not a number or 0.
function storedWidth(text) {
  if (text === null || text === undefined) return null;
  const n = Number(text);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

function quitMessage(n) {
  return n === 1
    ? `${n} part on the export list hasn't been exported. Quit anyway?`
    : `${n} parts on the export list haven't been exported. Quit anyway?`;
}

function isClickNotDrag(startX, x) {
  return Math.abs(x - startX) <= SCRUB_CLICK_PX;
}

function timeAtX(x, left, width, duration) {
  if (!(width > 0)) return 0;
  return clamp((x - left) / width, 0, 1) * duration;
}

// The media time a pointer covered from startX to x; not clamped, so a
// drag past the timeline's end still reaches the clip's first or last frame.
function shiftAtX(startX, x, width, duration) {
  if (!(width > 0)) return 0;
  return ((x - startX) / width) * duration;
}

// Where a dragged handle puts its edge. The handles sit beside the edges, so
// the edge moves by as much as the pointer moved since the press (snapped to
// a frame), never to the pointer itself: a press without a move changes
// nothing. In stays within [0, out], out within [in, last frame].
function draggedEdge(kind, mark, from, shift, fps, lastFrame) {
  if (shift === 0) return from;
  const t = snap(from + shift, fps);
  return kind === "in" ? clamp(t, 0, mark.out) : clamp(t, mark.in, lastFrame);
}

// Where the native video goes: the stage less its frame.
function videoRect(r) {
  return {
    x: r.left + STAGE_INSET,
    y: r.top + STAGE_INSET,
    w: Math.max(1, r.width - 2 * STAGE_INSET),
    h: Math.max(1, r.height - 2 * STAGE_INSET),
  };
}

// One key press; answers true when the page handled it.
function handleKey(e) {
  const key = e.key || "";
  const k = key.length === 1 ? key.toLowerCase() : key;
  const target = e.target;
  if (target && typeof target.closest === "function" && target.closest("input, textarea")) return false;
  const command = e.metaKey || e.ctrlKey;
  if (command && k === "a" && state.clips.length) {
    selectAll();
    return true;
  }
  if ((key === "Backspace" || key === "Delete") && state.selectedIds.size && !state.exporting) {
    removeClips(state.clips.filter((c) => state.selectedIds.has(c.id)).map((c) => c.id));
    return true;
  }
  if (command && k === "i") {
    if (probedCurrent()) setInfoOpen(!state.infoOpen);
    return true;
  }
  if (command) return false;
  if (key === "ArrowUp" || key === "ArrowDown") {
    moveCurrent(key === "ArrowDown" ? 1 : -1);
    return true;
  }
  if (key === "Escape" && state.infoOpen) {
    setInfoOpen(false);
    return true;
  }
  if (state.infoOpen || !probedCurrent()) return false;
  switch (k) {
    case " ":
      togglePlay();
      return true;
    case "ArrowLeft":
    case "ArrowRight": {
      const forward = k === "ArrowRight";
      if (e.shiftKey) {
        pause();
        seek(state.time + (forward ? 1 : -1), false);
      } else {
        stepFrame(forward);
      }
      return true;
    }
    case "i":
      setIn();
      return true;
    case "o":
      setOut();
      return true;
    case "p":
      addPart();
      return true;
    case "Enter":
      addToExport();
      return true;
    case "Escape":
      clearMark();
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// DOM helpers

function $(id) {
  return document.getElementById(id);
}

function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function setDisabled(el, disabled) {
  if (el && el.disabled !== disabled) el.disabled = disabled;
}

function setHidden(el, hidden) {
  if (el && el.hidden !== hidden) el.hidden = hidden;
}

function setTitle(el, title) {
  if (!el) return;
  if (title) {
    if (el.getAttribute("title") !== title) el.setAttribute("title", title);
  } else if (el.hasAttribute("title")) {
    el.removeAttribute("title");
  }
}

function setHtml(el, html) {
  if (el && el.__html !== html) {
    el.__html = html;
    el.innerHTML = html;
  }
}

// Rows keyed by id: a row is rebuilt only when its markup changed, so
// pictures are not decoded again and a pressed button keeps its click.
function renderKeyed(container, entries) {
  const old = new Map();
  for (const child of container.children) old.set(child.dataset.key, child);
  const nodes = entries.map(({ key, html }) => {
    const existing = old.get(key);
    if (existing && existing.__html === html) return existing;
    const t = document.createElement("template");
    t.innerHTML = html.trim();
    const node = t.content.firstElementChild;
    node.dataset.key = key;
    node.__html = html;
    return node;
  });
  const same = nodes.length === container.children.length && nodes.every((n, i) => container.children[i] === n);
  if (!same) container.replaceChildren(...nodes);
}

function picHtml(picture, cls) {
  return picture ? `<img class="${cls}" src="${escapeHtml(picture)}" alt="">` : `<div class="${cls}"></div>`;
}

// ---------------------------------------------------------------------------
// Rendering

function renderAll() {
  if (!HAS_DOM) return;
  renderClipList();
  renderStage();
  renderTransport();
  renderThumbs();
  renderMarks();
  renderExport();
  renderInfo();
}

function clipMeta(clip) {
  if (clip.error) return { text: clip.error, error: true };
  if (!clip.info) return { text: TEXTS.reading, error: false };
  const info = clip.info;
  const v = info.video;
  const parts = [
    formatClock(info.duration),
    v && v.width && v.height ? `${v.width}×${v.height}` : null,
    v && v.fpsLabel ? `${v.fpsLabel}p` : null,
    info.timecode ? info.timecode.start : null,
  ].filter(Boolean);
  return { text: parts.join(" · "), error: false };
}

function renderClipList() {
  if (!HAS_DOM) return;
  setHidden($("clipListEmpty"), state.clips.length > 0);
  const entries = state.clips.map((clip) => {
    const meta = clipMeta(clip);
    const count = listedItems().filter((q) => q.clipId === clip.id).length;
    const classes = ["clip-row"];
    if (state.selectedIds.has(clip.id)) classes.push("selected");
    if (clip.id === state.selectedClipId) classes.push("current");
    const infoActive = state.infoOpen && clip.id === state.selectedClipId && state.selectedIds.size === 1;
    const html =
      `<div class="${classes.join(" ")}" data-id="${escapeHtml(clip.id)}">` +
      picHtml(clip.poster || clip.thumbs.find(Boolean), "clip-pic") +
      `<div class="clip-text"><div class="clip-name" title="${escapeHtml(clip.path)}">${escapeHtml(clip.name)}</div>` +
      `<div class="clip-meta${meta.error ? " error" : ""}">${escapeHtml(meta.text)}</div></div>` +
      `<div class="clip-actions">` +
      (count ? `<span class="badge" title="On the export list">${count}</span>` : "") +
      (clip.info
        ? `<button class="info-button${infoActive ? " active" : ""}" type="button" data-act="info" title="Info (Ctrl+I)">i</button>`
        : "") +
      `<button type="button" data-act="remove" title="Remove from list">✕</button>` +
      `</div></div>`;
    return { key: clip.id, html };
  });
  renderKeyed($("clipList"), entries);
}

function renderStage() {
  if (!HAS_DOM) return;
  const empty = $("emptyState");
  const hide = state.clips.length > 0;
  if (empty.hidden !== hide) {
    setHidden(empty, hide);
    placeVideo();
  }
}

function renderTransport() {
  if (!HAS_DOM) return;
  const clip = currentClip();
  const probed = !!(clip && clip.info);
  const canPlay = probed && (state.previewMode === "video" || state.previewMode === "native");
  setText($("playButton"), state.playing ? TEXTS.pause : TEXTS.play);
  setDisabled($("playButton"), !canPlay);
  for (const id of ["toInButton", "addPartButton", "setInButton", "setOutButton"]) setDisabled($(id), !probed);
  // The clock reads the playhead's frame, as In and Out would mark it: the
  // pictures of an MPEG transport stream sit a few milliseconds after the
  // clip's start (its sound begins first), and their own times would read
  // one hundredth late.
  const clock = probed ? formatClock(snap(state.time, fpsOf(clip)), true) : TEXTS.noTc;
  setText($("tcReadout"), tcAt(clip, state.time) || clock);
  const m = probed ? clip.mark : null;
  setText($("timeReadout"), probed && !m ? shortLength(durationOf(clip)) : "");
  const line = $("markLine");
  setHidden(line, !m);
  if (m) {
    const fps = fpsOf(clip);
    const lengthEl = line.querySelector(".mark-length");
    setText(lengthEl, shortLength(markLength(m, fps), fps));
    const inTc = tcAt(clip, m.in) || formatClock(m.in, true);
    const outTc = tcAt(clip, m.out) || formatClock(m.out, true);
    setTitle(lengthEl, `Selection ${inTc} – ${outTc}`);
    const linked = m.queueId && itemById(m.queueId);
    setTitle(line.querySelector(".mark-clear"), linked ? TEXTS.unlistSelection : TEXTS.clearSelection);
  }
  renderPlayhead();
}

function renderPlayhead() {
  if (!HAS_DOM) return;
  const duration = durationOf(currentClip());
  const left = duration > 0 ? `${(clamp(state.time / duration, 0, 1) * 100).toFixed(4)}%` : "0%";
  const ph = $("playhead");
  if (ph.style.left !== left) ph.style.left = left;
}

function rulerStep(duration) {
  const steps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200];
  return steps.find((s) => duration / s <= 8) || 7200;
}

function renderThumbs() {
  if (!HAS_DOM) return;
  const clip = probedCurrent();
  const holder = $("thumbs");
  if (holder.children.length !== STRIP_COUNT) {
    holder.innerHTML = new Array(STRIP_COUNT).fill('<div class="thumb"><img alt="" hidden></div>').join("");
  }
  for (let i = 0; i < STRIP_COUNT; i++) {
    const img = holder.children[i].firstElementChild;
    const picture = clip && clip.thumbs[i];
    if (picture) {
      if (img.getAttribute("src") !== picture) img.src = picture;
      setHidden(img, false);
    } else {
      setHidden(img, true);
    }
  }
  const duration = durationOf(clip);
  let ticks = "";
  if (duration > 0) {
    const step = rulerStep(duration);
    for (let t = 0; t < duration; t += step) {
      ticks += `<span class="tick" style="left:${((t / duration) * 100).toFixed(3)}%">${formatClock(t)}</span>`;
    }
  }
  setHtml(document.querySelector("#timeline .ruler"), ticks);
}

function pct(v) {
  return `${(v * 100).toFixed(4)}%`;
}

function renderMarks() {
  if (!HAS_DOM) return;
  const clip = probedCurrent();
  const duration = durationOf(clip);
  if (!clip || !(duration > 0)) {
    setHtml($("partsLayer"), "");
    return;
  }
  const fps = fpsOf(clip);
  const m = clip.mark;
  const markEnd = m ? m.in + markLength(m, fps) : 0;
  let html = "";
  state.queue.forEach((item, index) => {
    if (item.clipId !== clip.id || (m && m.queueId === item.id)) return;
    const end = item.in + markLength(item, fps);
    const under = m && item.in < markEnd && end > m.in;
    const title = item.status === "done" ? "Exported" : item.status === "running" ? "Exporting" : "Click to change this part";
    html +=
      `<div class="part ${item.status}${under ? " under" : ""}" data-q="${escapeHtml(item.id)}" title="${title}" ` +
      `style="left:${pct(item.in / duration)};width:${pct(markLength(item, fps) / duration)}">` +
      `<span class="part-num">${item.status === "done" ? "✓" : index + 1}</span>` +
      (item.status !== "running"
        ? `<button class="part-x" type="button" data-act="unqueue" title="${TEXTS.unlistPart}">✕</button>`
        : "") +
      `</div>`;
  });
  if (m) {
    html +=
      `<div class="shade" style="left:0;width:${pct(m.in / duration)}"></div>` +
      `<div class="shade" style="left:${pct(Math.min(1, markEnd / duration))};right:0"></div>` +
      `<div class="selection" style="left:${pct(m.in / duration)};width:${pct(markLength(m, fps) / duration)}">` +
      `<div class="handle in" data-handle="in"></div><div class="handle out" data-handle="out"></div></div>`;
  }
  setHtml($("partsLayer"), html);
}

function renderExport() {
  if (!HAS_DOM) return;
  reportPending();
  const folder = $("folderName");
  setText(folder, state.outDir ? lastComponent(state.outDir) || state.outDir : TEXTS.notChosen);
  folder.classList.toggle("dim", !state.outDir);
  setTitle(folder, state.outDir || "");
  const n = toExport().length;
  const button = $("exportButton");
  setText(button, n ? `Export ${n}` : "Export");
  setDisabled(button, !n || state.exporting);
  setHidden(button, state.exporting);
  setHidden($("cancelButton"), !state.exporting);
  setHidden($("clearDoneButton"), state.exporting || !state.queue.some((q) => q.status === "done"));
  const total = listedItems().length;
  const badge = $("exportCount");
  setText(badge, String(total));
  setHidden(badge, total === 0);
  setDisabled($("addClipsButton"), state.exporting);
  renderQueue();
}

function renderExportResult() {
  if (!HAS_DOM) return;
  const box = $("exportResult");
  const outcome = state.exporting ? null : exportOutcome(state.lastRun);
  setHidden(box, !outcome);
  if (!outcome) {
    setHtml(box, "");
    return;
  }
  let html = outcome.ok
    ? `<span class="mark-ok">✓</span> ${escapeHtml(outcome.text)}<b>${escapeHtml(outcome.folder)}</b>`
    : `<span class="mark-warn">!</span> ${escapeHtml(outcome.text)}`;
  if (outcome.show) html += ` <a id="showInFinder" data-act="show-all">${TEXTS.showInFolder}</a>`;
  setHtml(box, html);
}

function queueRowHtml(item, clip, number) {
  const r = item.result;
  let side = "";
  let under = "";
  const x = `<button type="button" data-act="remove" title="${TEXTS.removeFromList}">✕</button>`;
  if (item.status === "pending") side = x;
  else if (item.status === "running") {
    const percent = Math.round(clamp(item.fraction, 0, 1) * 100);
    side = `<span class="q-pct">${item.phase === "waiting" ? "" : `${percent}%`}</span>`;
    const width = item.phase === "verify" || item.phase === "done" ? 100 : percent;
    under = `<div class="q-bar"><span style="width:${width}%"></span></div>`;
  } else if (item.status === "done") {
    side =
      `<a class="q-show" data-act="show" title="${TEXTS.showInFolder}">Show</a>` +
      `<span class="q-ok" title="${escapeHtml(r ? checkedText(r) : "")}">✓</span>` +
      x;
  } else if (item.status === "failed") {
    side = `<span class="q-fail">✗</span>${x}`;
    under = `<div class="q-problem">${escapeHtml(r ? problemSentence(r) : "Failed.")}</div>`;
  }
  const title = r && r.output ? ` title="${escapeHtml(r.output)}"` : "";
  return (
    `<div class="q-row ${item.status}" data-q="${escapeHtml(item.id)}"${title}>` +
    `<span class="q-num">${number}</span>` +
    picHtml(item.thumb, "q-pic") +
    `<div class="q-main"><div class="q-start">${escapeHtml(rangeStart(item, clip))}</div>` +
    `<div class="q-detail">${escapeHtml(rowDetail(item, clip))}</div></div>` +
    `<div class="q-side">${side}</div>${under}</div>`
  );
}

function renderQueue() {
  if (!HAS_DOM) return;
  renderExportResult();
  const shown = [];
  state.queue.forEach((item, index) => {
    const clip = clipById(item.clipId);
    if (clip && clip.info) shown.push({ item, clip, number: index + 1 });
  });
  setText($("queueSummary"), queueSummary(shown));
  const entries = [];
  if (!shown.length) {
    entries.push({ key: "hint", html: `<p class="hint">${TEXTS.nothingListed}</p>` });
  }
  let lastClip = null;
  for (const { item, clip, number } of shown) {
    if (clip !== lastClip) {
      entries.push({ key: `h-${item.id}`, html: `<div class="q-head">${escapeHtml(clip.name)}</div>` });
      lastClip = clip;
    }
    entries.push({ key: item.id, html: queueRowHtml(item, clip, number) });
  }
  renderKeyed($("queueList"), entries);
}

function infoSectionHtml(s) {
  return (
    `<div class="info-section"><h3>${escapeHtml(s.title)}</h3>` +
    s.rows
      .map(
        (r) =>
          `<div class="info-row"><span class="info-label">${escapeHtml(r.label)}</span>` +
          `<span class="info-value"${r.tip ? ` title="${escapeHtml(r.tip)}"` : ""}>${escapeHtml(r.value)}</span></div>`
      )
      .join("") +
    `</div>`
  );
}

function renderInfo() {
  if (!HAS_DOM || !state.infoOpen) return;
  const model = infoModel(currentClip(), state.selectedIds.size);
  setText($("infoName"), model.title);
  setText($("infoSub"), model.sub);
  setHidden($("infoSub"), !model.sub);
  const poster = $("infoPoster");
  if (model.picture) {
    if (poster.getAttribute("src") !== model.picture) poster.src = model.picture;
    setHidden(poster, false);
  } else {
    setHidden(poster, true);
  }
  let html = "";
  if (model.hint) html = `<p class="info-hint">${escapeHtml(model.hint)}</p>`;
  else if (model.left.length || model.right.length || model.warnings.length) {
    html =
      model.warnings.map((w) => `<p class="info-warning">${escapeHtml(w)}</p>`).join("") +
      `<div class="info-columns"><div class="info-col">${model.left.map(infoSectionHtml).join("")}</div>` +
      `<div class="info-col">${model.right.map(infoSectionHtml).join("")}</div></div>`;
  }
  setHtml($("infoPanel"), html);
}

function setInfoOpen(open) {
  state.infoOpen = !!open;
  if (open) pause();
  if (HAS_DOM) $("workspace").classList.toggle("show-info", state.infoOpen);
  placeVideo();
  renderInfo();
  renderClipList();
}

// ---------------------------------------------------------------------------
// Native video placement

function placeVideo() {
  if (!HAS_DOM || !state.native) return;
  const r = $("stage").getBoundingClientRect();
  const visible =
    state.previewMode === "native" && !state.infoOpen && $("emptyState").hidden && r.width > 40 && r.height > 40;
  const rect = videoRect(r);
  const matte = $("videoMatte").style;
  matte.left = `${visible ? rect.x : 0}px`;
  matte.top = `${visible ? rect.y : 0}px`;
  matte.width = `${visible ? rect.w : 0}px`;
  matte.height = `${visible ? rect.h : 0}px`;
  invoke("player_rect", { ...rect, pageH: window.innerHeight, visible }).catch(noop);
}

// ---------------------------------------------------------------------------
// Frame: tabs, sidebar, compact row

function showTab(name) {
  for (const b of document.querySelectorAll("[data-tab]")) {
    b.setAttribute("aria-selected", b.dataset.tab === name ? "true" : "false");
  }
  for (const p of document.querySelectorAll("[data-panel]")) setHidden(p, p.dataset.panel !== name);
}

function setSidebarWidth(px) {
  const w = clampSidebar(px, window.innerWidth);
  document.documentElement.style.setProperty("--sidebar-w", `${w}px`);
  updateCompact();
  return w;
}

function currentSidebarWidth() {
  const v = parseFloat(document.documentElement.style.getPropertyValue("--sidebar-w"));
  return Number.isFinite(v) ? v : SIDEBAR_DEFAULT;
}

function updateCompact() {
  const row = $("controls");
  const cs = getComputedStyle(row);
  const inner = row.clientWidth - parseFloat(cs.paddingLeft || 0) - parseFloat(cs.paddingRight || 0);
  row.classList.toggle("compact", inner < COMPACT_BELOW);
}

function restoreSidebar() {
  let text = null;
  try {
    text = window.localStorage.getItem(SIDEBAR_KEY);
  } catch (e) {
    return;
  }
  const w = storedWidth(text);
  if (w !== null) setSidebarWidth(w);
}

function wireDivider() {
  const divider = $("divider");
  let dragging = false;
  divider.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      divider.setPointerCapture(e.pointerId);
    } catch (err) {
      // dragging works without capture, only less well
    }
    dragging = true;
    divider.classList.add("dragging");
  });
  divider.addEventListener("pointermove", (e) => {
    if (dragging) setSidebarWidth(e.clientX);
  });
  const finish = (e) => {
    if (!dragging) return;
    dragging = false;
    const w = setSidebarWidth(e.clientX);
    try {
      window.localStorage.setItem(SIDEBAR_KEY, String(w));
    } catch (err) {
      // not stored: the default comes back next time
    }
    divider.classList.remove("dragging");
  };
  divider.addEventListener("pointerup", finish);
  divider.addEventListener("pointercancel", finish);
  divider.addEventListener("dblclick", () => {
    setSidebarWidth(SIDEBAR_DEFAULT);
    try {
      window.localStorage.removeItem(SIDEBAR_KEY);
    } catch (err) {
      // nothing stored to remove
    }
  });
}

// ---------------------------------------------------------------------------
// Timeline pointer handling

function timelineTime(clientX) {
  const r = $("timeline").getBoundingClientRect();
  return timeAtX(clientX, r.left, r.width, durationOf(currentClip()));
}

function dragMove(clientX) {
  const d = state.drag;
  const clip = probedCurrent();
  if (!d || !clip) return;
  if (d.kind === "scrub") {
    if (d.item && !isClickNotDrag(d.startX, clientX)) d.item = null;
    seek(timelineTime(clientX), true);
    return;
  }
  const m = clip.mark;
  if (!m) return;
  if (clientX !== d.startX) d.moved = true;
  const shift = shiftAtX(d.startX, clientX, $("timeline").getBoundingClientRect().width, durationOf(clip));
  m[d.kind] = draggedEdge(d.kind, m, d.from, shift, fpsOf(clip), lastFrameOf(clip));
  seek(m[d.kind], true);
  syncLinked(clip, false);
  renderMarks();
  renderTransport();
  renderQueue();
}

function dragEnd() {
  const d = state.drag;
  if (!d) return;
  state.drag = null;
  const clip = probedCurrent();
  endScrub();
  if (!clip) return;
  if (d.kind === "scrub") {
    const item = d.item && itemById(d.item);
    if (item) editQueued(item);
    else if (clip.mark && clip.mark.queueId) clip.mark = null;
  } else if (clip.mark && d.moved) {
    if (!clip.mark.queueId) {
      if (d.kind === "in") clip.mark.hasIn = true;
      else clip.mark.hasOut = true;
    }
    syncLinked(clip, true);
    linkWhenComplete(clip);
  }
  renderAll();
}

function wireTimeline() {
  const timeline = $("timeline");
  timeline.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || !probedCurrent() || state.drag) return;
    e.preventDefault();
    pause();
    const target = e.target;
    const x = target.closest("[data-act='unqueue']");
    if (x) {
      removeFromQueue(x.closest("[data-q]").dataset.q);
      return;
    }
    const handle = target.closest("[data-handle]");
    const mark = probedCurrent().mark;
    if (handle && mark) {
      const kind = handle.dataset.handle;
      state.drag = { kind, startX: e.clientX, from: mark[kind], moved: false };
    } else {
      const part = target.closest(".part[data-q]");
      const item = part && itemById(part.dataset.q);
      state.drag = { kind: "scrub", startX: e.clientX, item: isEditable(item) ? item.id : null };
    }
    try {
      timeline.setPointerCapture(e.pointerId);
    } catch (err) {
      // moves outside the timeline are then missed
    }
    dragMove(e.clientX);
  });
  timeline.addEventListener("pointermove", (e) => {
    if (state.drag) dragMove(e.clientX);
  });
  timeline.addEventListener("pointerup", dragEnd);
  timeline.addEventListener("pointercancel", dragEnd);
  timeline.addEventListener("lostpointercapture", dragEnd);
}

// ---------------------------------------------------------------------------
// Lists: clicks

function wireLists() {
  $("clipList").addEventListener("click", (e) => {
    const rowEl = e.target.closest(".clip-row");
    if (!rowEl) return;
    const id = rowEl.dataset.id;
    const act = e.target.closest("[data-act]");
    if (act && act.dataset.act === "remove") {
      removeClips([id]);
    } else if (act && act.dataset.act === "info") {
      if (state.infoOpen && state.selectedClipId === id && state.selectedIds.size === 1) setInfoOpen(false);
      else {
        selectOnly(id);
        setInfoOpen(true);
      }
    } else {
      clickClip(id, e.shiftKey, e.ctrlKey || e.metaKey);
    }
  });
  $("queueList").addEventListener("click", (e) => {
    const rowEl = e.target.closest(".q-row");
    const item = rowEl && itemById(rowEl.dataset.q);
    if (!item) return;
    const act = e.target.closest("[data-act]");
    if (act && act.dataset.act === "remove") {
      removeFromQueue(item.id);
    } else if (item.status === "done" && item.result && item.result.output) {
      reveal([item.result.output]);
    } else {
      if (clipById(item.clipId) && state.selectedClipId !== item.clipId) selectOnly(item.clipId);
      pause();
      seek(item.in, false);
    }
  });
  $("exportResult").addEventListener("click", (e) => {
    if (!e.target.closest("[data-act='show-all']") || !state.lastRun) return;
    reveal(state.lastRun.exported);
  });
}

// ---------------------------------------------------------------------------
// Start-up

function wireControls() {
  $("tesselLink").addEventListener("click", () => {
    invoke("open_tessel").catch((e) => console.error(errorText(e)));
  });
  $("addClipsButton").addEventListener("click", chooseClips);
  $("emptyAddButton").addEventListener("click", chooseClips);
  for (const b of document.querySelectorAll("[data-tab]")) b.addEventListener("click", () => showTab(b.dataset.tab));
  $("playButton").addEventListener("click", togglePlay);
  $("toInButton").addEventListener("click", goToIn);
  $("addPartButton").addEventListener("click", addPart);
  $("setInButton").addEventListener("click", setIn);
  $("setOutButton").addEventListener("click", setOut);
  document.querySelector("#markLine .mark-clear").addEventListener("click", () => {
    const clip = probedCurrent();
    const m = clip && clip.mark;
    if (m && m.queueId && itemById(m.queueId)) removeFromQueue(m.queueId);
    else clearMark();
  });
  $("infoClose").addEventListener("click", () => setInfoOpen(false));
  $("chooseFolderButton").addEventListener("click", chooseOutDir);
  $("exportButton").addEventListener("click", runExport);
  $("cancelButton").addEventListener("click", cancelExport);
  $("clearDoneButton").addEventListener("click", clearExported);

  const v = $("video");
  v.addEventListener("seeked", () => {
    scrubber.busy = false;
    pumpScrub();
  });
  v.addEventListener("loadedmetadata", pumpScrub);
  v.addEventListener("durationchange", pumpScrub);
  v.addEventListener("ended", () => {
    state.playing = false;
    renderTransport();
  });
  v.addEventListener("error", () => {
    // An aborted load, or an error of a source that was replaced since,
    // says nothing about the clip shown now.
    if (v.error && v.error.code === v.error.MEDIA_ERR_ABORTED) return;
    if (v.currentSrc && v.currentSrc !== v.src) return;
    if (state.previewMode === "video" && probedCurrent() && v.getAttribute("src")) useStills();
  });
}

function wireKeys() {
  let swallowSpaceUp = false;
  document.addEventListener("keydown", (e) => {
    if (handleKey(e)) {
      e.preventDefault();
      swallowSpaceUp = e.key === " ";
    }
  });
  // A focused button would take the handled Space as a click on key up.
  document.addEventListener("keyup", (e) => {
    if (e.key === " " && swallowSpaceUp) {
      e.preventDefault();
      swallowSpaceUp = false;
    }
  });
}

function wireWindow() {
  window.addEventListener("resize", () => {
    setSidebarWidth(currentSidebarWidth());
    placeVideo();
    if (state.previewMode === "stills") requestStill(state.time);
  });
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(() => placeVideo()).observe($("stage"));
    new ResizeObserver(() => updateCompact()).observe($("controls"));
  }
  const b = bridge();
  if (b && typeof b.onDragDrop === "function") {
    b.onDragDrop((e) => {
      if (!e) return;
      if (e.type === "enter" || e.type === "over") setHidden($("dropOverlay"), false);
      else if (e.type === "leave") setHidden($("dropOverlay"), true);
      else if (e.type === "drop") {
        setHidden($("dropOverlay"), true);
        addPaths(Array.isArray(e.paths) ? e.paths : []);
      }
    });
  }
}

function wireEvents() {
  listen("player-state", (e) => onPlayerState(e && e.payload));
  listen("player-failed", (e) => onPlayerFailed(e && e.payload));
  listen("export-progress", (e) => onExportProgress(e && e.payload));
  listen("export-result", (e) => onExportResult(e && e.payload));
  listen("confirm-quit", (e) => {
    const n = Number(e && e.payload);
    askUser(quitMessage(n), {
      title: TEXTS.quitTitle,
      kind: "warning",
      okLabel: TEXTS.quitLabel,
      cancelLabel: TEXTS.cancelLabel,
    }).then((ok) => {
      if (ok) invoke("quit_now").catch(noop);
    });
  });
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Development switches: add clips, play, pause, list parts and export
// without a person at the window.
async function runAutomation() {
  let options;
  try {
    options = await invoke("dev_options");
  } catch (e) {
    return;
  }
  if (!options || !Array.isArray(options.open) || !options.open.length) return;
  await addPaths(options.open);
  if (options.autoplay) delay(1500).then(play);
  if (options.autopause) delay(4500).then(() => $("playButton").click());
  if (options.queueOnly) {
    for (const clip of [...state.clips]) {
      if (!clip.info) continue;
      selectOnly(clip.id);
      clip.mark = { in: 0, out: 1, hasIn: true, hasOut: true };
      addToExport();
    }
  }
  if (options.exportTo !== null && options.exportTo !== undefined) {
    for (const clip of [...state.clips]) {
      if (!clip.info) continue;
      selectClip(clip.id);
      clip.mark = { in: 2, out: 6 - frameOf(clip), hasIn: true, hasOut: true };
      addToExport();
    }
    state.outDir = options.exportTo;
    showTab("export");
    renderAll();
    delay(500).then(() => $("exportButton").click());
    if (!options.queueOnly && globalThis.__KELVANE_REVEAL__ !== false) {
      const timer = setInterval(() => {
        const link = $("showInFinder");
        if (!link) return;
        clearInterval(timer);
        link.click();
      }, 500);
    }
  }
}

function start() {
  wireControls();
  wireLists();
  wireTimeline();
  wireDivider();
  wireKeys();
  wireWindow();
  wireEvents();
  restoreSidebar();
  renderAll();
  updateCompact();
  invoke("player_available")
    .then(
      (answer) => {
        state.native = !!answer;
      },
      () => {
        state.native = false;
      }
    )
    .then(runAutomation)
    .catch(noop);
  invoke("tools_status")
    .then((s) => {
      if (!s || !s.ffmpeg || !s.ffprobe) setText(document.querySelector("#emptyState .empty-line"), TEXTS.toolsMissing);
    })
    .catch(noop);
}

if (HAS_DOM) start();

if (typeof module !== "undefined" && module.exports) {
  module.exports = {
    state,
    TEXTS,
    pictures,
    stills,
    escapeHtml,
    formatClock,
    formatSize,
    shortLength,
    formatTc,
    tcAt,
    snap,
    markLength,
    partAt,
    newClip,
    addPaths,
    setIn,
    setOut,
    seek,
    onPlayerState,
    onPlayerFailed,
    addPart,
    addToExport,
    linkToList,
    editQueued,
    syncLinked,
    removeFromQueue,
    removeClips,
    removeClipsMessage,
    sortQueue,
    toExport,
    pendingCount,
    reportPending,
    partJob,
    runExport,
    onExportProgress,
    onExportResult,
    nextPictureJob,
    queuePicture,
    requestStill,
    problemSentence,
    checkedText,
    rowDetail,
    queueSummary,
    exportOutcome,
    brandName,
    codecLine,
    prettyGamma,
    prettyGamut,
    audioLines,
    formatRecorded,
    infoModel,
    clampSidebar,
    storedWidth,
    quitMessage,
    isClickNotDrag,
    timeAtX,
    shiftAtX,
    draggedEdge,
    videoRect,
    handleKey,
    clickClip,
    moveCurrent,
    selectOnly,
  };
}
