// Empty translation unit of the per-layer link checks: the shared object made
// from it holds one layer's library whole, and must link with no symbol left
// undefined.
