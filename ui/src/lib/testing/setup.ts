// Every unit test runs in a page-like environment with its own IndexedDB.
import 'fake-indexeddb/auto';
