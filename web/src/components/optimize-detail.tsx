// The before/after view of one task: input left of a movable split line, output right of it, with zoom about
// the pointer, panning and the two file sizes in the corner. Formats the webview cannot show, and pictures it
// would show unturned, are displayed through copies the backend makes on request, outside the job pool.
import { ArrowRight, MoveVertical } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { TaskConfigPanel } from '@/components/task-config-panel';
import { cachedOptimize, imageAddress } from '@/lib/backend';
import {
  clampSplit,
  fitSize,
  INITIAL_VIEW,
  normaliseView,
  splitInImage,
  WheelInterpreter,
  wheelLogLine,
  zoomAbout,
  type Box,
  type ViewState,
} from '@/lib/compare-view';
import { formatSize } from '@/lib/format-size';
import { canShow, showsAsMeant } from '@/lib/probe';
import type { ImageObject } from '@/lib/types';
import { cn } from '@/lib/utils';
import type { Task } from '@/store';

const HANDLE_WIDTH = 6;
const HANDLE_OFFSET = 4;

/** Where the page can show an image from: its own store address, or that of a display copy once made. */
function useDisplaySource(record: ImageObject | undefined): string | undefined {
  const id = record?.file.id;
  const direct = record !== undefined && showsAsMeant(record);
  const [copy, setCopy] = useState<{ of: string; src: string } | null>(null);

  useEffect(() => {
    if (!record || direct) return;
    let current = true;
    cachedOptimize({
      input: record,
      outputFormat: canShow('WEBP') ? 'WEBP' : 'PNG',
      options: { quality: 100, fastest: true },
    }).then(
      (answer) => {
        const src = imageAddress(answer.image.file.id);
        if (current && src) setCopy({ of: record.file.id, src });
      },
      () => {}, // a copy that cannot be made leaves the side empty
    );
    return () => {
      current = false;
    };
    // The record's id names the image; a new object with the same id (a resolution learned) is the same picture.
  }, [id, direct]);

  if (!record) return undefined;
  if (direct) return imageAddress(record.file.id);
  return copy?.of === record.file.id ? copy.src : undefined;
}

function useElementSize(element: React.RefObject<HTMLElement | null>): Box | null {
  const [size, setSize] = useState<Box | null>(null);
  useLayoutEffect(() => {
    const target = element.current;
    if (!target) return;
    const measure = () => {
      const rect = target.getBoundingClientRect();
      setSize((old) => (old && old.width === rect.width && old.height === rect.height ? old : { width: rect.width, height: rect.height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return size;
}

/** Follows a mouse drag anywhere in the window until the button is released. */
function startWindowDrag(start: MouseEvent | ReactMouseEvent, onMove: (dx: number, dy: number) => void, onEnd: () => void) {
  const originX = start.clientX;
  const originY = start.clientY;
  const move = (event: MouseEvent) => onMove(event.clientX - originX, event.clientY - originY);
  const up = () => {
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', up);
    onEnd();
  };
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', up);
}

export function OptimizeDetail({ task }: { task: Task | undefined }) {
  if (!task) return null;
  return <DetailView task={task} />;
}

function DetailView({ task }: { task: Task }) {
  const viewRef = useRef<HTMLDivElement>(null);
  const viewSize = useElementSize(viewRef);
  const [natural, setNatural] = useState<Box | null>(null);
  const [view, setViewState] = useState<ViewState>(INITIAL_VIEW);
  const [split, setSplit] = useState<number | null>(null);
  const [splitDragging, setSplitDragging] = useState(false);
  const lastWidth = useRef<number | null>(null);
  const wheel = useRef(new WheelInterpreter());

  const result = task.result;
  const output = result?.status === 'completed' ? result.result : undefined;
  const beforeSrc = useDisplaySource(task.input);
  const afterSrc = useDisplaySource(output);

  const box = natural && viewSize ? fitSize(natural, viewSize) : null;
  const boxLeft = box && viewSize ? (viewSize.width - box.width) / 2 : 0;
  const boxTop = box && viewSize ? (viewSize.height - box.height) / 2 : 0;

  // The latest geometry for state updates that run later (wheel, drags).
  const geometry = useRef({ box, viewSize });
  geometry.current = { box, viewSize };

  const setView = useCallback((change: Partial<ViewState> | ((old: ViewState) => ViewState)) => {
    setViewState((old) => {
      const next = typeof change === 'function' ? change(old) : { ...old, ...change };
      const { box: imageBox, viewSize: size } = geometry.current;
      return normaliseView(next, imageBox, size ?? { width: 0, height: 0 });
    });
  }, []);

  // The split starts in the middle and keeps its fraction of the width when the window is resized.
  useEffect(() => {
    const width = viewSize?.width;
    if (!width) return;
    const previous = lastWidth.current;
    lastWidth.current = width;
    setSplit((old) => (old === null || !previous ? width / 2 : (old * width) / previous));
  }, [viewSize?.width]);

  useEffect(() => {
    const element = viewRef.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      if (!geometry.current.box) return;
      const action = wheel.current.interpret(event);
      console.log(wheelLogLine(event, action));
      if (action.type === 'zoom') {
        const rect = element.getBoundingClientRect();
        const pointer = { x: event.clientX - rect.left - rect.width / 2, y: event.clientY - rect.top - rect.height / 2 };
        setView((old) => zoomAbout(old, action.factor, pointer));
      } else {
        setView((old) => ({ ...old, x: old.x - action.dx, y: old.y - action.dy, transition: false }));
      }
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [setView]);

  const startPan = (event: ReactMouseEvent) => {
    event.preventDefault();
    const { x, y } = view;
    startWindowDrag(
      event,
      (dx, dy) => setView((old) => ({ ...old, x: x + dx, y: y + dy, transition: false })),
      () => setView((old) => ({ ...old, transition: true })),
    );
  };

  const startSplitDrag = (event: ReactMouseEvent) => {
    if (split === null || !viewSize) return;
    event.preventDefault();
    event.stopPropagation();
    const from = split;
    setSplitDragging(true);
    startWindowDrag(
      event,
      (dx) => setSplit(clampSplit(from + dx, geometry.current.viewSize?.width ?? 0)),
      () => setSplitDragging(false),
    );
  };

  const clipAt = box && split !== null ? splitInImage(split, boxLeft, box.width, view) : null;
  const waiting = !result || result.status === 'processing';

  return (
    <>
      <div
        ref={viewRef}
        className={cn('absolute inset-0 overflow-hidden select-none', splitDragging && 'cursor-col-resize')}
        data-testid="compare-view"
        data-zoom={view.zoom}
        data-x={view.x}
        data-y={view.y}
        data-split={split ?? ''}
      >
        <div
          className="absolute"
          style={box ? { left: boxLeft, top: boxTop, width: box.width, height: box.height } : { visibility: 'hidden' }}
          data-testid="compare-box"
          onMouseDown={startPan}
        >
          <div
            className="relative size-full"
            style={{
              transform: `translate(${view.x}px, ${view.y}px) scale(${view.zoom})`,
              transition: view.transition ? 'transform 0.2s' : 'none',
            }}
          >
            {beforeSrc && (
              <img
                src={beforeSrc}
                alt=""
                draggable={false}
                data-testid="compare-before"
                className="absolute inset-0 size-full"
                style={clipAt !== null ? { clipPath: `inset(0 ${box!.width - clipAt}px 0 0)` } : undefined}
                onLoad={(event) => setNatural({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })}
              />
            )}
            {clipAt !== null && (
              <div className="absolute inset-0 overflow-hidden" style={{ clipPath: `inset(0 0 0 ${clipAt}px)` }} data-testid="compare-after">
                {output && afterSrc && <img src={afterSrc} alt="" draggable={false} className="absolute inset-0 size-full" />}
                {waiting && beforeSrc && (
                  <>
                    <img src={beforeSrc} alt="" draggable={false} className="absolute inset-0 size-full opacity-50" />
                    <div className="compare-sheen pointer-events-none absolute -top-[10%] h-[120%] w-[60%] motion-reduce:hidden" />
                  </>
                )}
              </div>
            )}
          </div>
        </div>
        {split !== null && (
          <div
            className="group absolute top-0 z-10 h-full cursor-col-resize hover:bg-foreground/10 data-[dragging=true]:bg-foreground/10"
            style={{ left: split - HANDLE_OFFSET, width: HANDLE_WIDTH }}
            data-dragging={splitDragging}
            data-testid="split-handle"
            onMouseDown={startSplitDrag}
          >
            <div className="absolute inset-y-0 left-1/2 w-0.5 -translate-x-1/2 bg-foreground" />
            <div className="absolute top-1/2 left-1/2 flex size-8 -translate-x-1/2 -translate-y-1/2 items-center justify-center rounded-full bg-foreground text-background shadow-md">
              <MoveVertical className="size-4 rotate-90" aria-hidden />
            </div>
          </div>
        )}
        <div
          className="absolute right-2 bottom-2 z-10 flex items-center gap-1 rounded-md bg-background/80 px-2 py-1 text-xs tabular-nums shadow-xs backdrop-blur"
          data-testid="compare-sizes"
        >
          <span>{formatSize(Number(task.input.file.size))}</span>
          <ArrowRight className="size-3 text-muted-foreground" aria-hidden />
          <span>{output ? formatSize(Number(output.file.size)) : '-'}</span>
        </div>
      </div>
      <TaskConfigPanel task={task} />
    </>
  );
}
