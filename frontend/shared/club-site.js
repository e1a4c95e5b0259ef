// The club's web site, where its pages for results and submissions live.
// One place for every window that opens one of them.
export const CLUB_SITE = 'https://vorqtelegraph.org';

// The address of a page of the club's site from its path.
export const clubPage = (path) => `${CLUB_SITE}${path}`;
