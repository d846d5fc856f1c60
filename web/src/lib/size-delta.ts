// How a task's output size compares with its input: the signed percentage and whether it grew.
import { percent } from '@/i18n';

export type DeltaTone = 'muted' | 'smaller' | 'larger';

export interface SizeDeltaFigures {
  /** Sign, figure (two spaces while there is no output) and "%" as the page's language writes it. */
  percentText: string;
  tone: DeltaTone;
}

export function sizeDeltaFigures(inputSize: number, outputSize: number | undefined): SizeDeltaFigures {
  const ratio = (outputSize ?? 0) / inputSize;
  const sign = ratio <= 1 ? '-' : '+';
  const figure = outputSize === undefined ? '  ' : String(Math.round(Math.abs(1 - ratio) * 100));
  const tone: DeltaTone = outputSize === undefined ? 'muted' : ratio <= 1 ? 'smaller' : 'larger';
  return { percentText: percent(figure, sign), tone };
}
