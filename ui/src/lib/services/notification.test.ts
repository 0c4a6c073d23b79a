import { describe, expect, it } from 'vitest';
import { hashNotificationId, numericNotificationId } from './notification';

const signed = (value: number) => value | 0;

describe('notification ids', () => {
	it('maps id texts whose signed hashes are negatives of each other to different numbers', () => {
		// An absolute value of the signed hash would give both the same number.
		expect(signed(hashNotificationId('ewepjesi'))).toBe(1167177518);
		expect(signed(hashNotificationId('gbcenccc'))).toBe(-1167177518);
		expect(numericNotificationId('ewepjesi')).not.toBe(numericNotificationId('gbcenccc'));
	});

	it('gives every id text of a window its own unsigned number, and the same one again', () => {
		// "Aa" and "BB" have the same hash.
		const texts = ['Aa', 'BB', 'save', 'download-whisper-base', '', 'café', 'ewepjesi', 'gbcenccc', 'x'.repeat(500)];
		const first = texts.map(numericNotificationId);
		expect(new Set(first).size).toBe(texts.length);
		for (const id of first) expect(id >>> 0).toBe(id);
		expect(texts.map(numericNotificationId)).toEqual(first);
		expect(hashNotificationId('Aa')).toBe(hashNotificationId('BB'));
	});
});
