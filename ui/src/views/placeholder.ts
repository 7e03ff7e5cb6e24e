// Shown on a product card whose product has no photo; embedded so that it needs no request.
const svg =
  '<svg xmlns="http://www.w3.org/2000/svg" width="140" height="100" viewBox="0 0 140 100">' +
  '<rect width="100%" height="100%" fill="#232a35"/>' +
  '<text x="50%" y="50%" text-anchor="middle" dominant-baseline="middle" ' +
  'font-family="Arial" font-size="12" fill="#99a2b0">NO IMAGE</text>' +
  '</svg>';

export const placeholderImage = `data:image/svg+xml,${encodeURIComponent(svg)}`;
