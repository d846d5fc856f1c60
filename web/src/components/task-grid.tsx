// The virtualised grid of task cards: it scrolls with the window, and only the rows near the viewport exist.
import { useWindowVirtualizer } from '@tanstack/react-virtual';
import { useLayoutEffect, useRef, useState } from 'react';
import { TaskCard } from '@/components/task-card';
import { text } from '@/i18n';
import { GRID_OVERSCAN_ROWS, GRID_ROW_HEIGHT, gridColumns } from '@/lib/grid-layout';
import { useStore } from '@/store';

const HEADER_HEIGHT = 80;
const CELL_INSET = 8;
const GRID_BOTTOM_ROOM = 32;

function useContentWidth(element: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const target = element.current;
    if (!target) return;
    setWidth(target.clientWidth);
    const observer = new ResizeObserver(() => setWidth(target.clientWidth));
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return width;
}

function EmptyHint() {
  return (
    <div
      className="task-empty flex items-center justify-center px-[5%] text-center text-4xl font-semibold text-foreground/20 select-none"
      style={{ height: 'calc(100vh - 160px)' }}
    >
      {text('drag_here')}
    </div>
  );
}

export function TaskGrid() {
  const tasks = useStore((state) => state.tasks);
  const activeTaskId = useStore((state) => state.activeTaskId);
  const gridRef = useRef<HTMLDivElement>(null);
  const contentWidth = useContentWidth(gridRef);
  const { columns, columnWidth } = gridColumns(contentWidth);
  const rowCount = Math.ceil(tasks.length / columns);

  const virtualizer = useWindowVirtualizer({
    count: rowCount,
    estimateSize: () => GRID_ROW_HEIGHT,
    overscan: GRID_OVERSCAN_ROWS,
    scrollMargin: HEADER_HEIGHT,
  });

  return (
    <main ref={gridRef} className="relative w-full" style={{ marginTop: HEADER_HEIGHT }}>
      {tasks.length === 0 ? (
        <EmptyHint />
      ) : (
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() + GRID_BOTTOM_ROOM }} data-columns={columns}>
          {virtualizer.getVirtualItems().map((row) =>
            Array.from({ length: columns }, (_, column) => {
              const task = tasks[row.index * columns + column];
              if (!task) return null;
              return (
                <div
                  key={task.id}
                  className="absolute p-2"
                  style={{
                    left: column * columnWidth + CELL_INSET,
                    top: row.start - HEADER_HEIGHT + CELL_INSET,
                    width: columnWidth,
                    height: GRID_ROW_HEIGHT,
                  }}
                >
                  <TaskCard task={task} active={task.id === activeTaskId} />
                </div>
              );
            }),
          )}
        </div>
      )}
    </main>
  );
}
