// The comparison view's geometry and wheel handling.
import { describe, expect, it } from 'vitest';
import {
  classifyWheel,
  clampSplit,
  fitSize,
  INITIAL_VIEW,
  normaliseView,
  splitInImage,
  WheelInterpreter,
  wheelLogLine,
  zoomAbout,
  type WheelInput,
} from '@/lib/compare-view';

const wheelEvent = (fields: Partial<WheelInput>): WheelInput => ({
  deltaMode: 0,
  deltaX: 0,
  deltaY: 0,
  ctrlKey: false,
  timeStamp: 0,
  ...fields,
});

describe('classifyWheel', () => {
  it.each([
    [{ deltaMode: 1, deltaY: 3 }, 'mouse'],
    [{ deltaY: 4.000244140625 }, 'mouse'],
    [{ deltaY: 12.000732421875 }, 'mouse'],
    [{ deltaY: -8.00048828125 }, 'mouse'],
    [{ deltaY: 40 }, 'mouse'],
    [{ deltaY: -120 }, 'mouse'],
    [{ deltaY: 1.5 }, 'trackpad'],
    [{ deltaY: 12 }, 'trackpad'],
    [{ deltaX: 2, deltaY: 4.000244140625 }, 'trackpad'],
    [{ deltaX: 3, deltaY: 0 }, 'trackpad'],
  ] as const)('%o is a %s', (event, kind) => {
    expect(classifyWheel(wheelEvent(event))).toBe(kind);
  });
});

describe('WheelInterpreter', () => {
  it('zooms a mouse wheel by halves and doubles', () => {
    const wheel = new WheelInterpreter();
    expect(wheel.interpret(wheelEvent({ deltaY: 12.000732421875, timeStamp: 0 }))).toEqual({ type: 'zoom', factor: 0.5 });
    expect(wheel.interpret(wheelEvent({ deltaY: -4.000244140625, timeStamp: 500 }))).toEqual({ type: 'zoom', factor: 2 });
  });

  it('pans on a trackpad swipe', () => {
    expect(new WheelInterpreter().interpret(wheelEvent({ deltaX: 3, deltaY: 1.5 }))).toEqual({ type: 'move', dx: 3, dy: 1.5 });
  });

  it('keeps a gesture’s kind until a pause of more than 100 ms', () => {
    const wheel = new WheelInterpreter();
    wheel.interpret(wheelEvent({ deltaY: 1.5, timeStamp: 0 }));
    // A whole-step delta in the middle of a trackpad swipe is still a swipe...
    expect(wheel.interpret(wheelEvent({ deltaY: 4.000244140625, timeStamp: 50 })).type).toBe('move');
    expect(wheel.interpret(wheelEvent({ deltaY: 4.000244140625, timeStamp: 150 })).type).toBe('move');
    // ...and is classified afresh after a pause.
    expect(wheel.interpret(wheelEvent({ deltaY: 4.000244140625, timeStamp: 251 })).type).toBe('zoom');
  });

  it('always zooms a pinch (control held), even right after mouse wheel events', () => {
    const wheel = new WheelInterpreter();
    wheel.interpret(wheelEvent({ deltaY: 4.000244140625, timeStamp: 0 }));
    const action = wheel.interpret(wheelEvent({ deltaY: -10, ctrlKey: true, timeStamp: 10 }));
    expect(action.type).toBe('zoom');
    expect(action.type === 'zoom' && action.factor).toBeCloseTo(1.02 ** 10);
    expect(wheel.kind).toBe('trackpad');
  });

  it('logs the event and what it did', () => {
    const event = wheelEvent({ deltaY: 1.5, deltaX: 2 });
    expect(wheelLogLine(event, { type: 'move', dx: 2, dy: 1.5 })).toBe(
      '[OptimizeDetail] wheel: deltaMode=0 deltaX=2 deltaY=1.5 ctrlKey=false -> type=move zoom=1 x=2 y=1.5',
    );
    expect(wheelLogLine(event, { type: 'zoom', factor: 2 })).toContain('-> type=zoom zoom=2 x=0 y=0');
  });
});

describe('view state', () => {
  const view = { width: 1000, height: 800 };

  it('fits a large image without enlarging a small one', () => {
    expect(fitSize({ width: 400, height: 300 }, view)).toEqual({ width: 400, height: 300 });
    expect(fitSize({ width: 4000, height: 1000 }, view)).toEqual({ width: 1000, height: 250 });
    expect(fitSize({ width: 1000, height: 1601 }, view)).toEqual({ width: 500, height: 800 });
  });

  it('recentres at zoom 1 or below', () => {
    expect(normaliseView({ zoom: 0.5, x: 30, y: -20, transition: true }, view, view)).toEqual({ zoom: 1, x: 0, y: 0, transition: true });
  });

  it('stops a zoomed image at the view’s edge and keeps a small one centred', () => {
    const image = { width: 1000, height: 800 };
    expect(normaliseView({ zoom: 2, x: 900, y: -900, transition: false }, image, view)).toMatchObject({ x: 500, y: -400 });
    expect(normaliseView({ zoom: 2, x: 50, y: 50, transition: false }, { width: 200, height: 100 }, view)).toMatchObject({ x: 0, y: 0 });
  });

  it('zooms about the pointer, never beyond 4', () => {
    const zoomed = zoomAbout(INITIAL_VIEW, 2, { x: 100, y: -50 });
    expect(zoomed).toEqual({ zoom: 2, x: -100, y: 50, transition: true });
    expect(zoomAbout({ zoom: 4, x: 10, y: 0, transition: true }, 2, { x: 100, y: 0 })).toMatchObject({ zoom: 4, x: 10 });
  });

  it('a step back from zoom 2 to 1 resets the pan', () => {
    const back = zoomAbout({ zoom: 2, x: -100, y: 50, transition: true }, 0.5, { x: 300, y: 300 });
    expect(normaliseView(back, view, view)).toMatchObject({ zoom: 1, x: 0, y: 0 });
  });

  it('finds the split in image coordinates', () => {
    // A 400 px box at 300 px from the left: the middle of a 1000 px view is image column 200.
    expect(splitInImage(500, 300, 400, { zoom: 1, x: 0 })).toBe(200);
    // Zoomed 2× about its centre (100..900 on screen) and panned 100 px right (200..1000).
    expect(splitInImage(500, 300, 400, { zoom: 2, x: 100 })).toBe(150);
  });

  it('keeps the split handle 5 px inside the view', () => {
    expect(clampSplit(-40, 1000)).toBe(5);
    expect(clampSplit(2000, 1000)).toBe(995);
    expect(clampSplit(420, 1000)).toBe(420);
  });
});
