// The task grid's geometry: as many columns of at least 340 px as fit, rows of one fixed height.

export const GRID_ROW_HEIGHT = 106;
export const GRID_MIN_COLUMN_WIDTH = 340;
export const GRID_OVERSCAN_ROWS = 5;
/** Room the cells leave at the sides: 8 px on each. */
const GRID_SIDE_GUTTER = 16;

export interface GridColumns {
  columns: number;
  columnWidth: number;
}

export function gridColumns(contentWidth: number): GridColumns {
  const usable = Math.max(contentWidth - GRID_SIDE_GUTTER, 0);
  const columns = Math.max(Math.floor(usable / GRID_MIN_COLUMN_WIDTH), 1);
  return { columns, columnWidth: usable / columns };
}
