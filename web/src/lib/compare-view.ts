// The geometry and input handling of the before/after view, free of the DOM so it can be reasoned about:
// fitting the image, zoom about the pointer, the pan limits, the split line in image coordinates and the wheel
// interpreter that tells a mouse wheel from a trackpad.

export const ZOOM_LIMIT = 4;
/** One notch of a common mouse wheel, in pixels, as the webview reports it. */
export const WHEEL_STEP = 4.000244140625;
export const WHEEL_RECLASSIFY_MS = 100;
export const MOUSE_ZOOM_IN = 2;
export const MOUSE_ZOOM_OUT = 1 / 2;
export const PINCH_BASE = 1.02;
export const SPLIT_MARGIN = 5;

export interface Box {
  width: number;
  height: number;
}

export interface ViewState {
  zoom: number;
  x: number;
  y: number;
  transition: boolean;
}

export const INITIAL_VIEW: ViewState = { zoom: 1, x: 0, y: 0, transition: true };

/** The image's natural size fitted into the view without enlarging it. */
export function fitSize(natural: Box, view: Box): Box {
  if (natural.width <= view.width && natural.height <= view.height) return { ...natural };
  const scale = Math.min(view.width / natural.width, view.height / natural.height);
  return { width: Math.round(natural.width * scale), height: Math.round(natural.height * scale) };
}

/**
 * Every change of the view goes through here: at zoom 1 or less the image sits centred; otherwise it may move
 * until its edge reaches the view's edge, no further. `image` is the displayed (unscaled) size.
 */
export function normaliseView(next: ViewState, image: Box | null, view: Box): ViewState {
  if (next.zoom <= 1) return { ...next, zoom: 1, x: 0, y: 0 };
  const width = image?.width ?? 0;
  const height = image?.height ?? 0;
  const limX = Math.max(0, (width / 2) * next.zoom - view.width / 2);
  const limY = Math.max(0, (height / 2) * next.zoom - view.height / 2);
  return { ...next, x: clamp(next.x, -limX, limX), y: clamp(next.y, -limY, limY) };
}

/** Zooms by `factor` keeping the image point under the pointer in place; `pointer` is relative to the view's centre. */
export function zoomAbout(state: ViewState, factor: number, pointer: { x: number; y: number }): ViewState {
  const zoom = Math.min(state.zoom * factor, ZOOM_LIMIT);
  return {
    zoom,
    x: pointer.x - ((pointer.x - state.x) / state.zoom) * zoom,
    y: pointer.y - ((pointer.y - state.y) / state.zoom) * zoom,
    transition: true,
  };
}

/** Where the split line falls in the displayed image's own coordinates (before zoom and pan). */
export function splitInImage(split: number, boxLeft: number, boxWidth: number, state: Pick<ViewState, 'zoom' | 'x'>): number {
  const imageLeft = boxLeft - ((state.zoom - 1) * boxWidth) / 2 + state.x;
  return Math.round((split - imageLeft) / state.zoom);
}

export function clampSplit(split: number, viewWidth: number): number {
  return clamp(split, SPLIT_MARGIN, viewWidth - SPLIT_MARGIN);
}

export type WheelKind = 'mouse' | 'trackpad';

export interface WheelInput {
  deltaMode: number;
  deltaX: number;
  deltaY: number;
  ctrlKey: boolean;
  timeStamp: number;
}

export type WheelAction = { type: 'zoom'; factor: number } | { type: 'move'; dx: number; dy: number };

/**
 * A mouse wheel scrolls by lines, by whole multiples of the wheel step, or by large vertical jumps; anything
 * else (small, fractional or two-axis deltas) comes from a trackpad.
 */
export function classifyWheel(event: Pick<WheelInput, 'deltaMode' | 'deltaX' | 'deltaY'>): WheelKind {
  if (event.deltaMode !== 0) return 'mouse';
  if (event.deltaX === 0 && event.deltaY !== 0) {
    const steps = event.deltaY / WHEEL_STEP;
    if (Math.abs(steps - Math.round(steps)) < 2 ** -52) return 'mouse';
  }
  if (event.deltaX === 0 && Math.abs(event.deltaY) >= 40) return 'mouse';
  return 'trackpad';
}

/**
 * One per view. A gesture keeps the kind it started with, so a trackpad swipe that happens to produce a
 * whole-step delta halfway is not taken for a mouse; a pause longer than the re-classification time starts over.
 */
export class WheelInterpreter {
  kind: WheelKind | null = null;
  lastTimeStamp = Number.NEGATIVE_INFINITY;

  interpret(event: WheelInput): WheelAction {
    if (event.ctrlKey) {
      this.kind = 'trackpad';
    } else if (this.kind === null || event.timeStamp - this.lastTimeStamp > WHEEL_RECLASSIFY_MS) {
      this.kind = classifyWheel(event);
    }
    this.lastTimeStamp = event.timeStamp;
    if (this.kind === 'mouse') return { type: 'zoom', factor: event.deltaY > 0 ? MOUSE_ZOOM_OUT : MOUSE_ZOOM_IN };
    if (event.ctrlKey) return { type: 'zoom', factor: PINCH_BASE ** -event.deltaY };
    return { type: 'move', dx: event.deltaX, dy: event.deltaY };
  }
}

export function wheelLogLine(event: WheelInput, action: WheelAction): string {
  const factor = action.type === 'zoom' ? action.factor : 1;
  const dx = action.type === 'move' ? action.dx : 0;
  const dy = action.type === 'move' ? action.dy : 0;
  return (
    `[OptimizeDetail] wheel: deltaMode=${event.deltaMode} deltaX=${event.deltaX} deltaY=${event.deltaY} ` +
    `ctrlKey=${event.ctrlKey} -> type=${action.type} zoom=${factor} x=${dx} y=${dy}`
  );
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}
