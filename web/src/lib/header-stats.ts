// The figures of the header's two rows: how far the list is done, and how much smaller the results are.
import type { Task } from '@/store/types';

export type ProgressTone = 'empty' | 'done' | 'partial';

export interface HeaderStats {
  completed: number;
  total: number;
  /** 0..100, rounded. */
  progressPercent: number;
  progressTone: ProgressTone;
  inputSum: number;
  /** Output sizes of completed tasks, input sizes of the others. */
  optimisedSum: number;
  /** Share of the input the results still take, 0..100, rounded; full when the results grew. */
  reductionBar: number;
  /** How much was saved, 0..100, rounded; 0 when the results grew. */
  reducedPercent: number;
}

export function headerStats(tasks: readonly Task[]): HeaderStats {
  let completed = 0;
  let inputSum = 0;
  let optimisedSum = 0;
  for (const task of tasks) {
    const inputSize = Number(task.input.file.size);
    inputSum += inputSize;
    if (task.result?.status === 'completed') {
      completed += 1;
      optimisedSum += Number(task.result.result.file.size);
    } else {
      optimisedSum += inputSize;
    }
  }
  const total = tasks.length;
  const share = total === 0 ? 0 : completed / total;
  const saved = Math.max(inputSum - optimisedSum, 0);
  return {
    completed,
    total,
    progressPercent: Math.round(share * 100),
    progressTone: total === 0 ? 'empty' : completed === total ? 'done' : 'partial',
    inputSum,
    optimisedSum,
    reductionBar: inputSum === 0 ? 0 : Math.round(Math.min(optimisedSum / inputSum, 1) * 100),
    reducedPercent: inputSum === 0 ? 0 : Math.round((saved / inputSum) * 100),
  };
}
