// Percentages as the page writes them: the sign and figure as given, then "%" with the gap that the page's
// language puts before it (German writes "-77 %", English "-77%"). Every percentage the page shows is made
// here, so the header, the cards and the quality slider never disagree.

export type PercentSign = '' | '-' | '+';

export type PercentText = (figure: string | number, sign?: PercentSign) => string;

/** The platform's number formats know the gap; Arabic's direction marks around "%" are not one. */
function gapBeforePercent(language: string): string {
  const parts = new Intl.NumberFormat(language, { style: 'percent' }).formatToParts(0.5);
  const before = parts[parts.findIndex((part) => part.type === 'percentSign') - 1];
  // Always a no-break space, so "%" never wraps away from its figure.
  return before?.type === 'literal' && before.value.trim() === '' ? '\u00a0' : '';
}

export function percentFormat(language: string): PercentText {
  const gap = gapBeforePercent(language);
  return (figure, sign = '') => `${sign}${figure}${gap}%`;
}
