// The comparison view's panel: shown while a task is active.
import { useRef } from 'react';
import { OptimizeDetail } from '@/components/optimize-detail';
import { SlidePanel } from '@/components/slide-panel';
import { useStore, type Task } from '@/store';

export function ComparePanel() {
  const task = useStore((state) => state.tasks.find((candidate) => candidate.id === state.activeTaskId));
  const setActiveTaskId = useStore((state) => state.setActiveTaskId);
  // Keeps the last task on screen while the panel fades out.
  const shown = useRef<Task | undefined>(undefined);
  if (task) shown.current = task;
  return (
    <SlidePanel show={task !== undefined} onClose={() => setActiveTaskId(null)}>
      <OptimizeDetail task={task ?? shown.current} />
    </SlidePanel>
  );
}
