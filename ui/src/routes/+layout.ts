// The whole interface renders in the web view; the build writes one boot
// page that starts the router for every route.
export const ssr = false;
export const prerender = true;
