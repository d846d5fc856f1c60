// The task card's five quality levels and how a stored quality maps back onto one of them.

export const QUALITY_LEVELS = ['VERY_LOW', 'LOW', 'MEDIUM', 'HIGH', 'HIGHEST'] as const;
export type QualityLevel = (typeof QUALITY_LEVELS)[number];

/** The quality each level asks for; HIGHEST's 110 is what decides the level boundaries, 100 is what is stored. */
const LEVEL_QUALITY: Readonly<Record<QualityLevel, number>> = {
  VERY_LOW: 25,
  LOW: 45,
  MEDIUM: 65,
  HIGH: 85,
  HIGHEST: 110,
};

export const QUALITY_LABEL_KEYS: Readonly<Record<QualityLevel, string>> = {
  VERY_LOW: 'very_low_quality',
  LOW: 'low_quality',
  MEDIUM: 'medium_quality',
  HIGH: 'high_quality',
  HIGHEST: 'highest_quality',
};

/** The quality stored when a level is chosen (always within 0..100). */
export function qualityOfLevel(level: QualityLevel): number {
  return Math.min(Math.max(LEVEL_QUALITY[level], 0), 100);
}

/**
 * The level a quality belongs to: the first level above it decides, with the midpoint to the level below as
 * the boundary (q < 35 very low, < 55 low, < 75 medium, < 97.5 high, else highest).
 */
export function qualityLevel(quality: number): QualityLevel {
  const above = QUALITY_LEVELS.findIndex((level) => LEVEL_QUALITY[level] > quality);
  if (above === -1) return 'HIGHEST';
  if (above === 0) return 'VERY_LOW';
  const upper = QUALITY_LEVELS[above]!;
  const lower = QUALITY_LEVELS[above - 1]!;
  const midpoint = (LEVEL_QUALITY[upper] + LEVEL_QUALITY[lower]) / 2;
  return quality < midpoint ? lower : upper;
}
